"""What the table shows at one moment, as one plain snapshot: the page draws
it, and the host's reading services read it, so both see the same table."""

from __future__ import annotations

import dataclasses
import math
from collections import Counter
from dataclasses import dataclass
from typing import List, Optional

from host.table import simtable as _simtable

#: How many of the last numbers and of the ledger's spins the table shows.
LAST_NUMBERS = 12
LEDGER_ROWS = 8


@dataclass(frozen=True)
class Snapshot:
    """The table at one moment; amounts in cents.  The page draws its
    :meth:`to_json`, with the drawing's ``layout`` that the page adds."""
    table: str
    currency: str
    phase: str
    spin: int
    now: float
    ends_at: Optional[float]     # None: the phase lasts until something happens
    shown: int                   # the number on the table: the last spin's
    last: List[int]              # the last numbers, newest first
    maximum: float
    minimum: float
    selected_chip: Optional[int]
    placed: dict                 # {section: {chip in cents: clicks}} of the spin bet on
    balance: int
    initial: int
    staked: int
    paid: int
    refused: int
    missed: int
    bets_settled: int
    ledger: List[dict]           # the latest rows, up to LEDGER_ROWS
    ledger_earlier: int          # the earlier rows left out, which the page counts
    layout: Optional[dict] = None

    def drawn_with(self, layout: dict) -> "Snapshot":
        return dataclasses.replace(self, layout=layout)

    def to_json(self) -> dict:
        """The snapshot as the page reads it (its keys in this order)."""
        data = dataclasses.asdict(self)
        if self.layout is None:
            del data["layout"]
        return data


def snapshot(table, initial_cents: int) -> Snapshot:
    """The table as a player sees it now.  Reading it moves the table on (a
    spin whose time has come is spun and settled), as a look at a real one
    shows its latest state."""
    ph = table.phase()
    now = table.now()
    settled = [r for r in table.settled() if r.bets]
    net = table.net_cents()
    return Snapshot(
        table=table.name, currency=table.currency.code,
        phase=ph.name, spin=ph.spin, now=now,
        ends_at=None if math.isinf(ph.ends_at) else ph.ends_at,
        shown=table.history[-1],
        last=table.history[:-LAST_NUMBERS - 1:-1],
        maximum=table.maximum(), minimum=table.minimum(),
        selected_chip=table.selected_chip,
        placed=_placed(table, ph),
        balance=initial_cents + net, initial=initial_cents,
        staked=table.staked_cents(), paid=table.paid_cents(),
        refused=table.refused, missed=table.missed,
        bets_settled=len(settled),
        **_latest_rows(_ledger(table, settled)),
    )


def _latest_rows(rows) -> dict:
    """The ledger's latest rows and how many earlier ones are left out."""
    shown = rows[-LEDGER_ROWS:]
    return {"ledger": shown, "ledger_earlier": len(rows) - len(shown)}


def _placed(table, ph) -> dict:
    """The chips on the table for the spin being bet on or spun:
    {section: {chip in cents: clicks}}."""
    if ph.name not in (_simtable.BETTING, _simtable.NO_MORE_BETS):
        return {}
    record = table.ledger.get(ph.spin)
    if record is None:
        return {}
    clicks: dict = {}
    for bet in record.bets:
        first = _simtable.CALL_BETS[bet["section"]][0][0]
        if bet["numbers"] == first:   # one bet a click lands on the first position
            clicks.setdefault(bet["section"], Counter())[bet["chip"]] += 1
    return {section: {str(chip): n for chip, n in sorted(c.items())}
            for section, c in clicks.items()}


def _ledger(table, settled) -> list:
    """A row a spin played that had a bet or a missed click, in spin order."""
    rows = {r.spin: {"spin": r.spin, "number": r.result,
                     "sections": sorted({b["section"] for b in r.bets}),
                     "staked": r.staked, "paid": r.paid, "missed": 0} for r in settled}
    for spin, missed in table.missed_at.items():
        if spin < len(table.history):   # that spin has been played
            rows.setdefault(spin, {"spin": spin, "number": table.history[spin], "sections": [],
                                   "staked": 0, "paid": 0})["missed"] = missed
    return [rows[s] for s in sorted(rows)]
