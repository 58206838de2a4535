"""How the host's services see the table and click on it: a
:class:`TableView`.

:class:`DirectView` is the simulated table itself: it takes each click from
the host, at the point the host names.  :class:`PageView` is the table
shown as a page (:mod:`host.table.page`): a click is a real pointer click,
the table takes only what the page reports of it, and what the services
read is the snapshot of the table that the page draws.
"""

from __future__ import annotations

import math
from typing import Callable, List, Optional, Protocol, Tuple

from host.amounts import money
from host.safe_text import shown
from host.table import simtable as _simtable
from host.table.page import layout as _layout

__all__ = ["TableView", "DirectView", "PageView", "click_counts"]

#: How long one look at a table that is getting ready takes, in table seconds.
LOOK = 0.05

#: A real press of the pointer where the click goes, or None for none.
Press = Optional[Callable[[], None]]


class TableView(Protocol):
    """The table as the services see it."""

    table: _simtable.SimTable

    def is_light(self) -> bool:
        """Whether the table is getting ready (one look)."""

    def wait_betting_open(self, timeout: Optional[float]) -> bool:
        """Waits until bets may be placed; False when `timeout` (table
        seconds, None: the table's own) runs out first."""

    def wait_betting_closed(self, timeout: Optional[float]) -> bool:
        """Waits until the betting time of the spin followed has closed."""

    def shown_number(self) -> int:
        """The number on the table: the result of the last spin."""

    def limits(self) -> Tuple[float, float]:
        """(table maximum per betting position, table minimum)."""

    def select_chip(self, currency: str, chip, click: Callable[[float, float], None]) -> None:
        """Selects the chip; `click` clicks a screen point as the host does."""

    def click(self, x: float, y: float, press: Press) -> None:
        """One click at a screen point, made by `press` when it is real."""

    def click_lines(self) -> List[str]:
        """What the run's summary says of the clicks the table received."""

    def notes(self) -> List[str]:
        """What the view refused or saw go wrong, one line each."""


class DirectView:
    """The simulated table, taking the host's clicks directly."""

    def __init__(self, table, screen: Callable[[], Tuple[int, int]]):
        self.table = table
        self._screen = screen

    def is_light(self) -> bool:
        return self.table.is_light()

    def wait_betting_open(self, timeout) -> bool:
        return self.table.wait_betting_open(timeout)

    def wait_betting_closed(self, timeout) -> bool:
        return self.table.wait_betting_closed(timeout)

    def shown_number(self) -> int:
        return self.table.shown_number()

    def limits(self):
        return (self.table.maximum(), self.table.minimum())

    def select_chip(self, currency, chip, click) -> None:
        self.table.select_chip(currency, chip)

    def click(self, x, y, press: Press) -> None:
        size = self._screen()
        if press is not None:
            press()
        self.table.click(x, y, size)

    def click_lines(self) -> List[str]:
        return ["table page: none: the table took the clicks from the host directly, with "
                "nothing to show that they landed"]

    def notes(self) -> List[str]:
        return []


class PageView:
    """The table shown as a page: it takes only the clicks the page reports,
    and the services read the snapshot that the page draws."""

    def __init__(self, page, screen: Callable[[], Tuple[int, int]]):
        self.page = page
        self._screen = screen
        #: (the drawing, the spin that was open the last time betting was
        #: found open on it); a new drawing follows no spin yet.
        self._followed: Tuple[object, Optional[int]] = (None, None)

    @property
    def table(self):
        return self.page.table

    @property
    def followed_spin(self) -> Optional[int]:
        drawing, spin = self._followed
        return spin if drawing is self._drawing() else None

    def _drawing(self):
        return getattr(self.page, "layout", None)

    def is_light(self) -> bool:
        light = self.page.state().phase == _simtable.LIGHT
        if light:
            self.table.pause(LOOK)   # a look takes its time, so a polling loop moves on
        return light

    def wait_betting_open(self, timeout) -> bool:
        ok, shown = self._wait(timeout, lambda s: s.phase == _simtable.BETTING)
        if ok:
            self._followed = (self._drawing(), shown.spin)
        return ok

    def wait_betting_closed(self, timeout) -> bool:
        spin = self.followed_spin
        if spin is None:
            shown = self.page.state()
            if shown.phase in (_simtable.NO_MORE_BETS, _simtable.TABLE_CLOSED):
                return True
            spin = max(shown.spin, 1)
        closes = self.table.close_time(spin)
        return self._wait(timeout, lambda s: s.now >= closes and s.phase != _simtable.LIGHT)[0]

    def _wait(self, timeout, ready):
        """Looks at the page until `ready` takes what it shows, sleeping on the
        table's clock until the next change of phase between two looks: (True,
        the state) or, when the wait times out, (False, the last state)."""
        t = self.table
        timeout = t.timeout if timeout is None else float(timeout)
        shown = self.page.state()
        deadline = shown.now + timeout
        while not ready(shown):
            if shown.now >= deadline:
                return False, shown
            ends = math.inf if shown.ends_at is None else shown.ends_at
            t.pause(min(ends, deadline) - shown.now)
            shown = self.page.state()
        return True, shown

    def shown_number(self) -> int:
        return self.page.state().shown

    def limits(self):
        shown = self.page.state()
        return (shown.maximum, shown.minimum)

    def select_chip(self, currency, chip, click) -> None:
        """A click on the chip's spot of the page's chip selector."""
        t = self.table
        if _simtable.currency(currency).code != t.currency.code:
            raise ValueError(f"table {t.name!r} plays in {t.currency.code}, not {currency}")
        click(*_layout.chip_point(t.name, t.currency.code, chip, self._screen()))

    def click(self, x, y, press: Press) -> None:
        self.page.click(x, y, press)

    def click_lines(self) -> List[str]:
        page = self.page
        total = sum(page.counts.values())
        return ([f"table page: {total} real click{'' if total == 1 else 's'} received: "
                 f"{click_counts(page.counts) or 'none'}"]
                + [f"table page: a click off its spot's drawn centre: {problem}"
                   for problem in page.landing_problems()])

    def notes(self) -> List[str]:
        """The click reports the page's server refused, and the page's own
        script faults, one line each, as many as were kept."""
        page, lines = self.page, []
        if page.refused:
            lines.append(f"table page: forged click reports refused: {page.refused} (reports "
                         f"of no press of this host's, or unreadable; none was applied)")
        server = page.server
        for fault in server.faults:
            first = (fault.strip().splitlines() or [""])[0][:300]
            lines.append(f"table page: its script failed: {shown(first)}")
        more = server.faults_seen - len(server.faults)
        if more > 0:
            lines.append(f"table page: {more} more script fault{'' if more == 1 else 's'} "
                         f"not shown")
        return lines


def click_counts(counts: dict) -> str:
    """The page's clicks per spot in words: sections first, then chips."""
    def name(spot):
        if spot.startswith("chip:"):
            return f"chip {money(int(spot[5:]) / 100)}"
        return "no spot" if spot == "none" else spot
    order = sorted(counts, key=lambda s: (s.startswith("chip:"), s == "none",
                                          int(s[5:]) if s.startswith("chip:") else 0, s))
    return ", ".join(f"{name(s)} {counts[s]}" for s in order)
