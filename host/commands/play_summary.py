"""The end of a `play` run: the summary of the run the strategy recorded,
checked against the table's own ledger, or the record of the bets settled
before the run was stopped."""

from __future__ import annotations

import sys
import time
from dataclasses import dataclass, field
from datetime import datetime
from typing import Any, Optional

from host import errors as _errors
from host import safe_text as _safe
from host.amounts import money, signed_money
from host.books import records as _records
from host.books import session as _session
from host.table import simtable as _simtable
from host.table import view as _tableview

#: The host's own label for a run stopped before its close-out.
INTERRUPTED = "Interrupted"


#: The user stopped the command before the run began (see errors.Stopped).
Stopped = _errors.Stopped


@dataclass
class Game:
    """What the summary needs of the run being played."""
    args: Any
    table: Any
    borvane: Any
    quorlin: Any
    tessaro: Any
    initial: Any
    clock: Any
    #: How the services saw the table (a tableview.TableView); by default the
    #: table itself, which took the host's clicks directly.
    view: Any = None
    real_start: float = field(default_factory=time.monotonic)

    def __post_init__(self):
        if self.view is None:
            self.view = _tableview.DirectView(self.table, lambda: _simtable.REFERENCE_SCREEN)


def own_run(game) -> Optional[dict]:
    """The record that this run saved, whatever other runs saved meanwhile."""
    return game.borvane.last_saved_run()


# ----- why the run stopped ------------------------------------------------------

def next_bet(tessaro, settled, base_unit):
    """The stake and per-position unit that the strategy would bet next, from
    the bets settled so far: the progression restarts after a win and grows
    after a loss, and the section follows the last number."""
    if not settled:
        return round(_simtable.FIRST_STAKE_CHIPS * base_unit, 2), tessaro.fibo(1) * base_unit
    counter = 1
    for record in settled:
        counter = 1 if record.paid else counter + 1
    _section, stake = tessaro.get_section_and_bet_amount(settled[-1].result, base_unit, counter)
    return stake, tessaro.fibo(counter) * base_unit


def stop_cause(final, initial, goal, max_loss, stake, unit, table_max) -> tuple:
    """(which test ended the loop, why in words): "goal", "loss margin",
    "table maximum" or "strategy"."""
    if final >= initial + goal:
        return "goal", (f"the goal was reached: the balance {money(final)} is at least the "
                        f"start {money(initial)} plus the goal {money(goal)}")
    margin = initial - max_loss
    if not final >= margin + stake:
        return "loss margin", (f"the next stake ({money(stake)}) would take the balance "
                               f"({money(final)}) below the loss margin ({money(margin)}: the "
                               f"start less the loss limit)")
    if unit > table_max:
        return "table maximum", (f"the next unit ({money(unit)} a position) passes the table "
                                 f"maximum ({money(table_max)})")
    return "strategy", "the strategy ended the run"


def stop_reason(*args) -> str:
    return stop_cause(*args)[1]


def stop_words(args, table, tessaro, initial):
    """Why a run at `table` stopped, from its final balance (None when the
    strategy module cannot tell its next bet)."""
    if not hasattr(tessaro, "get_section_and_bet_amount"):   # a stand-in may lack it
        return None

    def words(final) -> str:
        stake, unit = next_bet(tessaro, table.settled(), args.base_unit)
        return stop_reason(final, initial, round(args.goal, 2), round(args.max_loss, 2),
                           stake, unit, table.maximum())
    return words


_WHERE = {"goal": "at the goal", "loss margin": "at the loss margin",
          "table maximum": "at the table maximum", "strategy": "by the strategy"}


def label_note(label, kind, profit) -> Optional[str]:
    """What a label that is not plainly a win or a loss means for this run."""
    if label not in ("Tied", "Table Limit"):
        return None
    where = _WHERE[kind]
    if kind == "loss margin" and profit == 0:
        where += " before any bet was placed"
    return f"{label}: the strategy's label for a run stopped {where}; profit {signed_money(profit)}"


# ----- the summary --------------------------------------------------------------

def not_stored(run) -> bool:
    """Whether the run's record went to no file at all, only to stderr."""
    return run["kept_in"] == "stderr"


def report(game) -> int:
    """Print the outcome of the run just played; 0 when the books agree."""
    run = own_run(game)
    if run is None:
        print("error: the run saved no record", file=sys.stderr)
        return _errors.FAILED
    args, table, initial = game.args, game.table, game.initial
    final = run["balance"]
    spins = run["spins"] or [0]
    bets = spins[-1] if isinstance(spins[-1], int) else len(spins) - 1
    currency = _safe.shown(run.get("currency") or "")
    profit = round(final - initial, 2)
    label = _safe.shown(run["outcome"])
    print(f"outcome: {label} after {bets} settled bet{'' if bets == 1 else 's'}: "
          f"final balance {money(final)} {currency} (start {money(initial)}, "
          f"profit {signed_money(profit)})")
    if hasattr(game.tessaro, "get_section_and_bet_amount"):   # a stand-in may lack it
        stake, unit = next_bet(game.tessaro, table.settled(), args.base_unit)
        kind, why = stop_cause(final, initial, round(args.goal, 2), round(args.max_loss, 2),
                               stake, unit, table.maximum())
        print("stopped because " + why)
        note = label_note(label, kind, profit)
        if note:
            print(note)
    _print_where(game, run)
    _print_clicks(game)
    code = _check_ledger(game, run, label, final)
    if code == 0 and not_stored(run):
        print("error: the run's record could not be stored (neither the records database "
              "nor the outbox took it): it is printed above on stderr only", file=sys.stderr)
        return _errors.FAILED
    return code


def _print_where(game, run) -> None:
    took = time.monotonic() - game.real_start
    if game.args.virtual_clock:
        print(f"time: {_safe.shown(run['total_time'])}: table time, with no real waiting "
              f"(the run took {took:.1f} s)")
    elif _session.current().simulated_time:
        print(f"time: {_safe.shown(run['total_time'])}: table time (the run took "
              f"{took:.1f} s)")
    else:
        print(f"time: {_safe.shown(run['total_time'])}")
    if run.get("problem") is None:
        print(f"records: run {run['id']} in {_safe.shown(run['kept_in'])}")
    elif not_stored(run):
        print(f"records: {_safe.shown(run['problem'])}; printed on stderr only, not stored")
    else:
        print(f"records: {_safe.shown(run['problem'])}; kept in {_safe.shown(run['kept_in'])}")
    delivery = game.borvane.last_report()
    if delivery is not None:
        print(f"report: {delivery.describe()}")
    graphs = game.quorlin.windows
    graph = graphs[-1] if (game.args.live_stats and graphs) else None
    if graph is not None and graph.png_path is not None:
        print(f"balance picture: {_safe.shown(graph.png_path)}")
    elif not game.args.live_stats:
        print("balance picture: none (live stats off)")


def _print_clicks(game) -> None:
    for line in game.view.click_lines():
        print(line)
    _print_page_notes(game.view)


def _print_page_notes(view) -> None:
    """What the view refused or saw go wrong: the click reports the page's
    server refused, the page's own script faults."""
    for line in view.notes():
        print(line)


def _check_ledger(game, run, label, final) -> int:
    table, initial = game.table, game.initial
    net = table.net_cents()
    print(f"table ledger: staked {money(table.staked_cents() / 100)}, paid "
          f"{money(table.paid_cents() / 100)}, net {signed_money(net / 100)}; refused bets "
          f"{table.refused}; missed clicks {table.missed}")
    if table.books_agree(initial, final):
        print("ledger and books agree: final balance == initial + table net")
        return _errors.OK
    reason = (f"the strategy's books ({money(final)}) disagree with the table's ledger "
              f"({money(initial)} {signed_money(net / 100)} = "
              f"{money(initial + net / 100)})")
    if run["id"] is not None:
        try:
            game.borvane.records_db().mark_disputed(run["id"], reason)
            kept = f"run {run['id']} is recorded as disputed"
        except _records.RecordsError as exc:
            kept = f"run {run['id']} could not be marked as disputed: {_safe.shown(exc)}"
    else:
        kept = f"the run kept in {_safe.shown(run['kept_in'])} is not marked"
    print(f"error: {reason}: the run is not the {label} it is labelled; {kept}",
          file=sys.stderr)
    return _errors.FAILED


# ----- a run stopped before its close-out --------------------------------------------

def interrupted(game, why: str, *, quiet=False) -> None:
    """Record the bets settled so far as an interrupted run (unless the
    strategy saved its own record already) and say so on stderr."""
    game.borvane.release_descriptors()   # what recording the bets needs
    run = _session.current()
    if run.outcome is not None:
        if not quiet:
            print(f"error: {why} after {run.record_kept or 'the run was recorded'}",
                  file=sys.stderr)
        return
    try:
        where, settled, final = _record_interrupted(game)
    except Exception as exc:   # the record is what is lost; the cause is printed
        print(f"error: {why}; the bets settled so far could not be recorded: "
              f"{type(exc).__name__}: {_safe.shown(exc)}", file=sys.stderr)
        return
    if not quiet:
        _print_page_notes(game.view)
        print(f"error: {why}: the run stopped after {settled} settled "
              f"bet{'' if settled == 1 else 's'}, {where} (balance {money(final)}, stakes on "
              f"an unplayed spin not counted)", file=sys.stderr)


def _record_interrupted(game) -> tuple:
    """The bets settled so far stored as an interrupted run, in the records
    database or, should it fail, beside the outbox as the strategy's own
    records go: where it went, in words, the bets and the final balance."""
    table, args = game.table, game.args
    settled = [r for r in table.settled() if r.bets]
    cents = [_simtable.to_cents(game.initial)]
    for record in settled:
        cents.append(cents[-1] + record.paid - record.staked)
    balances = [_simtable.from_cents(c) for c in cents]
    spins = list(range(len(settled) + 1))
    facts = dict(started_at=_session.current().started_at, table=table.name,
                 currency=table.currency.code, max_loss=_session.current().max_loss)
    record = [datetime.now().strftime("%d/%m/%Y"), args.casino, "Tessaro", args.base_unit,
              game.initial, round(args.goal, 2), balances[-1], INTERRUPTED,
              game.borvane.format_time(int(table.now()) if table.started else 0)]
    label = f"{INTERRUPTED.lower()} run"
    try:
        # a handle of its own: a row the strategy left half written stays apart
        db = _records.Records(game.borvane.records_db().path)
        db.save_list(spins, **facts)
        db.save_list(balances, **facts)
        where = f"recorded as an {label} {db.save_record(record, **facts)}"
    except _records.RecordsError as exc:
        kept = game.borvane.keep_record_aside(record, facts, [spins, balances], str(exc))
        if not_stored(kept):
            where = (f"printed above as an {label} on stderr only: no file could store it "
                     f"({_safe.shown(exc)}, and the outbox failed too)")
        else:
            where = (f"kept as an {label} in {_safe.shown(kept['kept_in'])} "
                     f"({_safe.shown(exc)})")
    return where, len(settled), balances[-1]
