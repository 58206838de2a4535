"""Live progress of a run: one line a settled bet, as the table settles it.

The lines come from the table's own ledger (the stake on the section, what
it paid), so they show what happened at the table whatever the player books.
On a terminal the lines are coloured through ``rich`` when it is installed;
otherwise, and whenever the output is not a terminal, they are plain text in
the same aligned columns.

Long solves show their progress through a `Meter`, by the states solved:
a bar on a terminal, a plain line every few seconds elsewhere.
"""

from __future__ import annotations

import sys
import threading
import time
from contextlib import contextmanager
from typing import Optional

from host.table import simtable as _simtable

#: The widths of the stake, "result, net" and balance columns of a run whose
#: amounts stay below 100,000.00; a run that can reach more widens them.
WIDTHS = (9, 15, 10)


def widths(largest=0) -> tuple:
    """The widths of the amount columns for a run whose amounts stay at or
    below `largest`: an amount of any size keeps its columns."""
    amount = len(f"{abs(largest):,.2f}")
    stake, result, balance = WIDTHS
    return max(stake, amount), max(result, len("lost -") + amount), max(balance, amount)


def largest_balance(initial, goal) -> float:
    """The most a run's balance, stake or net can reach: it bets only below
    its goal, and no stake returns more than the best section pays on it."""
    most = max(_simtable.call_bet_return(section, number) / chips
               for section, chips in _simtable.CHIPS_PER_CLICK.items()
               for number in _simtable.WHEEL_ORDER)
    return (float(initial) + float(goal)) * most


def header(columns=WIDTHS) -> str:
    stake, result, balance = columns
    return (f"{'bet':>4}  {'number':>6}  {'section':<9}  {'stake':>{stake}}  "
            f"{'result, net':<{result}}  {'balance':>{balance}}")


HEADER = header()


def _money(cents: int) -> str:
    return f"{cents / 100:,.2f}"


def _console(stream):
    """A rich console for a terminal, or None for plain lines."""
    isatty = getattr(stream, "isatty", None)
    if not (isatty and isatty()):
        return None
    try:
        from rich.console import Console  # optional: plain lines without it
    except ImportError:
        return None
    return Console(file=stream, highlight=False)


def line(bet: int, record: "_simtable.SpinRecord", balance_cents: int,
         columns=WIDTHS) -> str:
    """The progress line of one settled bet, in the columns of `columns`
    (see :func:`widths`)."""
    stake, width, balance = columns
    sections = sorted({b["section"] for b in record.bets}) or ["-"]
    # net of the stake: a win returns the winning positions' stakes with their
    # winnings, and the other positions of the section bet are lost
    net = record.paid - record.staked
    result = f"{'won' if record.paid else 'lost':<4} {'+' if net >= 0 else '-'}{_money(abs(net))}"
    return (f"{bet:>4}  {record.result:>6}  {'+'.join(sections):<9}  "
            f"{_money(record.staked):>{stake}}  {result:<{width}}  "
            f"{_money(balance_cents):>{balance}}")


class SpinPrinter:
    """Prints a line for every spin settled at ``table`` that had a bet, in
    columns wide enough for `largest`, the most the run's amounts can reach
    (see :func:`largest_balance`)."""

    def __init__(self, table, initial_balance, currency: str, stream=None, largest=0):
        self.stream = stream if stream is not None else sys.stdout
        self.balance_cents = _simtable.to_cents(initial_balance)
        self.currency = currency
        self.columns = widths(largest)
        self.bets = 0
        self._console = _console(self.stream)
        self._header_done = False
        table.on_settle.append(self)

    def _emit(self, text: str, style: Optional[str] = None) -> None:
        if self._console is not None:
            self._console.print(text, style=style)
        else:
            print(text, file=self.stream, flush=True)

    def __call__(self, record) -> None:
        if not record.bets:
            return
        if not self._header_done:
            self._emit(header(self.columns) + f"  ({self.currency})", style="bold")
            self._header_done = True
        self.bets += 1
        self.balance_cents += record.paid - record.staked
        self._emit(line(self.bets, record, self.balance_cents, self.columns),
                   style="green" if record.paid else "red")


@contextmanager
def busy(text: str, *, after: float = 0.5, stream=None):
    """A spinner with ``text`` on a terminal while the block runs, shown only
    once it has run ``after`` seconds, so quick work stays silent. The odds
    solve without the interpreter lock, so the spinner's thread keeps turning;
    off a terminal nothing is shown."""
    console = _console(stream if stream is not None else sys.stdout)
    if console is None:
        yield
        return
    status = console.status(text)
    timer = threading.Timer(after, status.start)
    timer.daemon = True
    timer.start()
    try:
        yield
    finally:
        timer.cancel()
        timer.join()   # a start already under way ends before the stop
        status.stop()


def clock(seconds: float) -> str:
    """A duration as m:ss, or h:mm:ss from an hour on."""
    total = max(0, round(seconds))
    hours, rest = divmod(total, 3600)
    minutes, secs = divmod(rest, 60)
    return f"{hours}:{minutes:02d}:{secs:02d}" if hours else f"{minutes}:{secs:02d}"


class Meter:
    """The progress of a solve of `cells` cells (or settings: `unit`) and
    about `states` states, moved by the states of each cell solved, since
    one large cell can take longer than hundreds of small ones. On a
    terminal a bar with the time left (``rich``); elsewhere a line every
    `every` seconds, so that a log never goes quiet. `estimate` is the time
    foreseen in seconds, the time left until the first cell is solved."""

    def __init__(self, states: int, cells: int, *, text: str = "solving", unit: str = "cells",
                 estimate: float = 0.0, stream=None, every: float = 5.0, now=time.monotonic):
        self.total, self.cells, self.text, self.estimate = max(1, states), cells, text, estimate
        self.unit = unit
        self.stream = stream if stream is not None else sys.stdout
        self.every, self._now = every, now
        self.done_states, self.done_cells = 0.0, 0
        self._bar = self._task = None

    def __enter__(self) -> "Meter":
        self.started = self._said = self._now()
        if _console(self.stream) is not None:
            self._start_bar()
        return self

    def _start_bar(self) -> None:
        from rich import progress as rp  # a terminal with rich: checked by _console
        self._bar = rp.Progress(
            rp.TextColumn("{task.description}"), rp.BarColumn(bar_width=24),
            rp.TextColumn("{task.fields[cells]}"), rp.TaskProgressColumn(),
            rp.TimeElapsedColumn(), rp.TextColumn("about {task.fields[left]} left"),
            console=_console(self.stream), transient=True)
        self._bar.start()
        self._task = self._bar.add_task(self.text, total=self.total, cells=self._cells(),
                                        left=clock(self.left()))

    def _cells(self) -> str:
        return f"{self.done_cells}/{self.cells} {self.unit}"

    def advance(self, states: float, cells: int = 1) -> None:
        self.done_states += states
        self.done_cells += cells
        if self._bar is not None:
            self._bar.update(self._task, completed=min(self.done_states, self.total),
                             cells=self._cells(), left=clock(self.left()))

    def left(self) -> float:
        """Seconds still to go: what is left of the estimate at first, the
        pace of the states solved so far once a third of them are. The
        cells under way count for nothing until they end, so the early
        pace alone would read far too slow."""
        elapsed = self._now() - self.started
        share = min(1.0, self.done_states / self.total)
        foreseen = max(0.0, self.estimate - elapsed)
        if share <= 0:
            return foreseen
        paced = elapsed * (1 - share) / share
        trust = min(1.0, 3 * share)
        return (1 - trust) * foreseen + trust * paced

    def tick(self) -> None:
        """The time left on the bar; off a terminal, a line once `every`
        seconds have passed since the last."""
        if self._bar is not None:
            self._bar.update(self._task, left=clock(self.left()))
            return
        if self._now() - self._said < self.every:
            return
        self._said = self._now()
        share = min(100.0, 100 * self.done_states / self.total)
        print(f"{self.text}: {self._cells()}, {share:.0f}% of the states, "
              f"{clock(self._said - self.started)} elapsed, about {clock(self.left())} left",
              file=self.stream, flush=True)

    def __exit__(self, *exc) -> bool:
        if self._bar is not None:
            self._bar.stop()
        return False
