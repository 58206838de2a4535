"""The simulated table shown as a page in a real browser on the play screen:
the page server (:mod:`.server`), the browser (:mod:`.browser`), what the page
draws where (:mod:`.layout`, :mod:`.state`), the page itself (:mod:`.page`,
with its files in ``static/``) and the pictures of a run (:mod:`.capture`)."""

from host.tablepage.browser import Browser, NoBrowser, find as find_browser
from host.tablepage.page import PageGone, TablePage
from host.tablepage.server import PageError

__all__ = ["Browser", "NoBrowser", "PageError", "PageGone", "TablePage", "find_browser"]
