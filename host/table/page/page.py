"""The simulated table as a page in a browser on the play screen.

The table takes a chip selection or a bet only from the page: a real
pointer click, delivered by the X server to the browser, that the page
reports with the spot its drawing has under the pointer.  It takes a report
only of one of the host's own presses, while it is pending, at its pixel,
once (:meth:`server.PageServer.expect_press`): a report from anyone else
who reaches the server is refused and counted.  The host's reading services
read the same snapshot of the table that the page draws.
"""

from __future__ import annotations

import atexit
import itertools
import math
import queue
import time
from collections import Counter
from typing import Callable, List, Optional

from host.table import simtable as _simtable
from host.table.page import layout as _layout
from host.table.page import state as _state
from host.table.page.browser import Browser
from host.table.page.server import PageError, PageServer, queued

#: How long the browser may take to show the page, in real seconds.
READY_TIMEOUT = 60.0
#: How long a click may take to reach the page and come back as its report.
CLICK_TIMEOUT = 30.0
#: How long a picture of the screen waits for the page to draw a state.
DRAW_TIMEOUT = 20.0
#: How many times the browser is started before the page counts as not
#: shown.  Chromium now and then ends at start-up, on a loaded machine, for
#: no lasting reason; a browser that once showed the page is not started
#: again (its end is the run's).
START_TRIES = 3
#: How long the host waits for the page to see the pointer move before it
#: moves the pointer again, in real seconds.
MOVE_WAIT = 0.5


class PageGone(PageError):
    """The browser that showed the table has ended."""


class TablePage:
    """The page server and its browser, showing one table at a time."""

    def __init__(self, display: str, screen, *, browser=Browser,
                 move_pointer: Optional[Callable[[int, int], None]] = None):
        self.display = display
        self.screen = tuple(screen)
        self._own_pointer = _Pointer() if move_pointer is None else None
        self._move_pointer = move_pointer or self._own_pointer
        self.server = PageServer()
        self._new_browser = lambda: browser(self.server.url, display, self.screen)
        try:
            self.browser = self._new_browser()
        except Exception:
            self.server.close()
            raise
        self._closed = False
        # a browser left behind by a host that ends without closing the page
        # would keep the screen (and its profile folder)
        atexit.register(self.close)
        self.table = None
        self.layout: Optional[dict] = None
        self._initial = 0
        #: The page's own count of the clicks it received, per spot ("none":
        #: on no spot), as its latest report gives it.
        self.counts: dict = {}
        #: (spot, pixel clicked, centre the page drew) of every click on a spot.
        self.landings: List[tuple] = []
        #: Called with (state, version) after every state published.
        self.after_publish: List[Callable] = []
        #: What takes pictures of the run as the page draws it (see
        #: :meth:`take_pictures`), or None.
        self.recorder = None

    # ----- showing a table -----------------------------------------------------------

    def show(self, table, initial_balance, timeout: float = READY_TIMEOUT) -> dict:
        """Draw `table` (a new one reloads the drawing) and wait until the page
        reports itself drawn over the whole screen and taking the pointer's
        events; returns that report."""
        self.table = table
        self._initial = _simtable.to_cents(initial_balance)
        layout_id = (self.layout or {}).get("id", 0) + 1
        self.layout = {"id": layout_id,
                       **_layout.page_layout(table.name, table.currency.code, self.screen)}
        self.counts, self.landings = {}, []
        queued(self.server.clicks)   # clicks on a former drawing count for nothing
        self._publish()   # a browser that already ended is told below, with its log
        starts = 1
        while True:
            report = self.server.wait_ready(self._covers, timeout, self.browser.alive)
            if report is not None:
                return self._wait_pointer(timeout)
            if self.browser.alive():
                raise PageError(self._not_ready(timeout))
            if self.server.ready is not None or starts == START_TRIES:
                raise PageGone(self._gone_before_shown(starts))
            self.browser.stop()
            self.browser = self._new_browser()
            starts += 1

    def _wait_pointer(self, timeout: float) -> dict:
        """Moves the pointer until the page reports that it saw it move.  The
        browser drops the pointer's events that come before it has put the
        page on the screen, though the page's script has already reported the
        drawing: a click then would be lost."""
        deadline = time.monotonic() + timeout
        width, height = self.screen
        for n in itertools.count():
            # two pixels of the screen's corner in turn, so that the pointer moves
            self._move_pointer(width - 1 - n % 2, height - 1)
            left = deadline - time.monotonic()
            report = self.server.wait_ready(self._moved, min(MOVE_WAIT, max(left, 0)),
                                            self.browser.alive)
            if report is not None:
                return report
            self._check_alive()
            if time.monotonic() >= deadline:
                raise PageError(f"the table page saw no pointer move within {timeout:g} s: "
                                f"the screen's pointer does not reach the browser")

    def _moved(self, report: dict) -> bool:
        return self._covers(report) and report.get("moved") is not None

    def _gone_before_shown(self, starts: int) -> str:
        told = [f"started {starts} times"] if starts > 1 else []
        words = self.browser.last_words()
        if words:
            told.append(f"its log ends: {words}")
        return (f"the browser {self.browser.ended()} before it showed the table page"
                + (f" ({'; '.join(told)})" if told else ""))

    def _covers(self, report: dict) -> bool:
        """Whether the page reports the current drawing over the whole screen,
        one page pixel to one screen pixel."""
        try:
            return (report.get("layout") == self.layout["id"]
                    and report["inner"][0] >= self.screen[0]
                    and report["inner"][1] >= self.screen[1]
                    and list(report["origin"]) == [0, 0] and report["ratio"] == 1)
        except (KeyError, IndexError, TypeError):
            return False

    def _not_ready(self, timeout) -> str:
        seen = self.server.ready
        width, height = self.screen
        if seen is None:
            words = self.browser.last_words()
            return (f"the browser showed no table page within {timeout:g} s"
                    + (f" (its log ends: {words})" if words else ""))
        return (f"the table page does not cover the {width}x{height} screen: it reports "
                f"{_pair(seen.get('inner'), 'x')} at ({_pair(seen.get('origin'), ', ')}), "
                f"pixel ratio {seen.get('ratio')}")

    # ----- what the host reads ---------------------------------------------------------

    def state(self) -> _state.Snapshot:
        """The table now, published to the page: what the page draws next."""
        self._check_alive()
        return self._publish()

    def _publish(self) -> _state.Snapshot:
        snap = _state.snapshot(self.table, self._initial).drawn_with(self.layout)
        version = self.server.publish(snap.to_json())
        for hook in self.after_publish:
            hook(snap, version)
        return snap

    def take_pictures(self, balance_picture, max_shots: int):
        """From now on a screenshot at each settled bet and the frames of the
        run's GIF, beside `balance_picture` (see :mod:`.capture`)."""
        from host.table.page import capture  # the pictures' library loads only for them

        self.recorder = capture.Recorder(self, balance_picture, max_shots)
        self.after_publish.append(self.recorder)
        return self.recorder

    def wait_drawn(self, version: int, timeout: float = DRAW_TIMEOUT) -> bool:
        return self.server.wait_drawn(version, timeout, self.browser.alive)

    def _check_alive(self) -> None:
        if not self.browser.alive():
            raise PageGone(f"the browser showing the table {self.browser.ended()}")

    # ----- clicks --------------------------------------------------------------------

    def click(self, x: float, y: float, press: Callable[[], None]) -> Optional[str]:
        """`press` makes one real click at the screen point (x, y); the table
        takes what the page reports of it.  Returns the spot the page found
        there (None for no spot)."""
        self._check_alive()
        queued(self.server.clicks)   # a report taken too late for its press counts for nothing
        self.server.expect_press(self.layout, pressed_pixel(x, y))
        try:
            press()
            report = self._report(x, y)
        finally:
            self.server.end_press()
        return self._take(report)

    @property
    def refused(self) -> int:
        """How many click reports the page's server refused: none came of
        a press of this host's."""
        return self.server.refused

    def _report(self, x, y) -> dict:
        deadline = time.monotonic() + CLICK_TIMEOUT
        refused = self.server.refused
        while True:
            try:
                return self.server.clicks.get(timeout=0.1)
            except queue.Empty:
                self._check_alive()
                if time.monotonic() >= deadline:
                    refused = self.server.refused - refused
                    raise PageError(f"the table page did not report the click at "
                                    f"({x:g}, {y:g}) within {CLICK_TIMEOUT:g} s: the "
                                    f"click did not reach the page"
                                    + (f" ({refused} report{'s' * (refused != 1)} refused "
                                       f"meanwhile: of another pixel or unreadable)"
                                       if refused else "")) from None

    def _take(self, report: dict) -> Optional[str]:
        spot, point, centre = _read_report(report, self.layout)
        self.counts = dict(report["counts"])
        if spot is not None:
            self.landings.append((_spot_id(spot), point, centre))
        self.table.click_on(spot, *point)
        self.state()
        return _spot_id(spot) if spot is not None else None

    # ----- checks ------------------------------------------------------------------------

    def landing_problems(self) -> List[str]:
        """The spots whose clicks did not land on the pixel that holds the
        centre the page drew them at: one line a spot."""
        off: dict = {}
        for spot, (px, py), centre in self.landings:
            cx, cy = centre
            # a click lands on the pixel that holds the point; the page's
            # geometry is single precision (887.99997 for 888), so the centre
            # counts in whole pixels, to the nearest where it is that close
            miss = (math.floor(px) - _whole_pixel(cx), math.floor(py) - _whole_pixel(cy))
            if miss != (0, 0):
                off.setdefault(spot, Counter())[miss] += 1
        return [f"{spot}: " + ", ".join(f"{n} click{'s' * (n != 1)} {dx:+g},{dy:+g} px off "
                                       f"the drawn centre" for (dx, dy), n in c.items())
                for spot, c in off.items()]

    def close(self) -> None:
        if self._closed:
            return
        self._closed = True
        try:
            self.browser.stop()
        finally:
            self.server.close()
            if self._own_pointer is not None:
                self._own_pointer.close()


class _Pointer:
    """The screen's pointer, moved through the library the host clicks with.
    It is loaded on the first move (it connects to the display when it
    loads) and let go with the page, while the display is still there: its
    connection closes when it is collected, and fails on a display gone."""

    def __init__(self):
        self._controller = None

    def __call__(self, x: int, y: int) -> None:
        if self._controller is None:
            from pynput.mouse import Controller  # noqa: PLC0415  (see above)
            self._controller = Controller()
        self._controller.position = (x, y)

    def close(self) -> None:
        self._controller = None


def pressed_pixel(x: float, y: float) -> tuple:
    """The screen pixel a press at (x, y) lands on: the pointer moves to
    the point's whole part."""
    return int(x), int(y)


def _whole_pixel(v: float) -> int:
    """The pixel that holds a drawn coordinate; one that the drawing's
    precision left a hair below a pixel's edge counts on that pixel (the
    browser's layout works in 64ths of a pixel at best)."""
    nearest = round(v)
    return nearest if abs(v - nearest) < 0.02 else math.floor(v)


def _read_report(report: dict, layout: dict):
    """(spot, clicked screen pixel, drawn centre) of a click report the
    server took (it checked its form); the spot is a section name, a chip in
    cents or None."""
    point = (float(report["x"]), float(report["y"]))
    name = report["spot"]
    if name is None:
        return None, point, None
    spot = next(s for s in layout["spots"] if s["id"] == name)
    value = spot["id"] if spot["kind"] == "section" else spot["cents"]
    centre = report["centre"]
    return value, point, (float(centre[0]), float(centre[1]))


def _spot_id(spot) -> str:
    return spot if isinstance(spot, str) else f"chip:{spot}"


def _pair(value, sep) -> str:
    try:
        return f"{value[0]:g}{sep}{value[1]:g}"
    except (TypeError, IndexError, ValueError):
        return "?"
