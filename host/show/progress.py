"""Live progress of a run: one line a settled bet, as the table settles it.

The lines come from the table's own ledger (the stake on the section, what
it paid), so they show what happened at the table whatever the player books.
On a terminal the lines are coloured through ``rich`` when it is installed;
otherwise, and whenever the output is not a terminal, they are plain text in
the same aligned columns.
"""

from __future__ import annotations

import sys
import threading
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
