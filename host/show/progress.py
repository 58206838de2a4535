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

HEADER = (f"{'bet':>4}  {'number':>6}  {'section':<9}  {'stake':>9}  {'result, net':<15}  "
          f"{'balance':>10}")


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


def line(bet: int, record: "_simtable.SpinRecord", balance_cents: int) -> str:
    """The progress line of one settled bet."""
    sections = sorted({b["section"] for b in record.bets}) or ["-"]
    # net of the stake: a win returns the winning positions' stakes with their
    # winnings, and the other positions of the section bet are lost
    net = record.paid - record.staked
    result = f"{'won' if record.paid else 'lost':<4} {'+' if net >= 0 else '-'}{_money(abs(net))}"
    return (f"{bet:>4}  {record.result:>6}  {'+'.join(sections):<9}  "
            f"{_money(record.staked):>9}  {result:<15}  {_money(balance_cents):>10}")


class SpinPrinter:
    """Prints a line for every spin settled at ``table`` that had a bet."""

    def __init__(self, table, initial_balance, currency: str, stream=None):
        self.stream = stream if stream is not None else sys.stdout
        self.balance_cents = _simtable.to_cents(initial_balance)
        self.currency = currency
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
            self._emit(HEADER + f"  ({self.currency})", style="bold")
            self._header_done = True
        self.bets += 1
        self.balance_cents += record.paid - record.staked
        self._emit(line(self.bets, record, self.balance_cents),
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
