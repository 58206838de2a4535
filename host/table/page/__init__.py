"""The simulated table shown as a page in a real browser on the play screen:
the page server (:mod:`.server`), the browser (:mod:`.browser`), what the page
draws where (:mod:`.layout`, :mod:`.state`), the page itself (:mod:`.page`,
with its files in ``static/``) and the pictures of a run (:mod:`.capture`)."""

from host.table.page.browser import Browser, NoBrowser
from host.table.page.browser import find as find_browser
from host.table.page.page import PageGone, TablePage
from host.table.page.server import PageError

__all__ = ["Browser", "NoBrowser", "PageError", "PageGone", "TablePage", "find_browser"]
