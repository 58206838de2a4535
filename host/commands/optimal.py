"""`optimal`: the best base unit of a table's offer, by the exact offline
success of every candidate, then the strategy's own estimated choice, then
the live answer: the offer ranked by the exact live chance to win of the run
that `play` starts, at one table or several."""

from __future__ import annotations

from dataclasses import dataclass
from datetime import datetime
from pathlib import Path
from types import SimpleNamespace
from typing import List, Optional

from host import odds as _odds
from host.amounts import money
from host.commands import checks, options
from host.show import chart as _chart
from host.show import progress as _progress
from host.table import simtable as _simtable

NAME = "optimal"
HELP = ("the best base unit of a table's offer: offline exact, the module's estimate, "
        "and live")
DESCRIPTION = ("The base unit of the table's offer with the highest exact offline success "
               "(by the strategy's own rules for which units may be chosen), then the "
               "strategy module's choice from its sampled estimates, a table of every "
               "candidate and a picture of the success by base unit. Then the live answer: "
               "the offer ranked by the exact live chance to win of the run that play "
               "starts, at the table or at each of --tables, with its own picture.")
GROUPS = ("table", "limits", "seeded", "user")


def add_arguments(parser) -> None:
    parser.add_argument("--png", type=Path, default=None, metavar="FILE",
                        help="offline success-by-base-unit picture file (default: the data "
                             "folder)")
    parser.add_argument("--tables", type=options.table_name, nargs="+", default=None,
                        metavar="NAME",
                        help="rank the live answer over these tables (default: --table)")
    parser.add_argument("--live-png", type=Path, default=None, metavar="FILE",
                        help="live chance-to-win-by-base-unit picture file (default: beside "
                             "--png as NAME-live.png, else the data folder)")


def run(args, host) -> int:
    env = host.settings
    checks.check_limits(args, unit=False)
    stamp = f"{datetime.now():%Y%m%d-%H%M%S}"
    png = checks.check_new_file("--png", args.png or env.data_home / "graphs" /
                                f"optimal-{stamp}.png")
    # beside the offline picture when that one is named
    live_png = checks.check_new_file("--live-png", args.live_png or (
        png.with_name(f"{png.stem}-live.png") if args.png else
        env.data_home / "graphs" / f"optimal-live-{stamp}.png"))
    tables = list(dict.fromkeys(args.tables or [args.table]))
    offer = _simtable.base_units(args.currency)
    rows = _odds.candidates(offer, args.balance, args.goal, args.max_loss)
    try:
        best, best_pct = _odds.optimal(offer, args.balance, args.goal, args.max_loss)
    except _odds.OddsError as exc:
        raise checks.UsageError(f"the exact odds are not computed: {exc}") from None
    checks.need_display()  # the strategy module needs a display to load
    tessaro = checks.import_strategy()
    options.seed(args)
    # the module's own words ("please wait") come before the answers, not after them
    unit, pct = tessaro.Tessaro_Optimal_Base_Unit(args.casino, args.table, args.currency,
                                                  args.balance, args.goal, args.max_loss,
                                                  args.username)
    print(f"exact optimal base unit: {best} {args.currency} ({best_pct:.4f}% exact offline "
          f"success)", flush=True)
    chosen = offer.index(best)
    module_pick = offer.index(unit) if unit in offer else None
    same = "the same unit as the exact choice" if module_pick == chosen else \
        f"not the exact choice {best}"
    print(f"the module's estimate: base unit {unit} {args.currency} ({pct}% estimated "
          f"offline success over {_odds.ESTIMATE_RUNS} runs a candidate{options.seed_note(args)}"
          f"); {same}")
    if not any(u <= args.goal and u <= args.balance and u <= args.max_loss for u in offer):
        print(f"no base unit fits: each of the table's units ({', '.join(map(str, offer))} "
              f"{args.currency}) is larger than the goal, the balance or the loss limit; "
              f"{unit} is only the first of them")
    print("offline model, every candidate:")
    print(candidate_table(rows, args.currency, chosen, module_pick, pct))
    estimate = None
    if module_pick is not None and pct > 0:
        lo, hi = _odds.wilson_interval(pct / 100, _odds.ESTIMATE_RUNS)
        estimate = (module_pick, pct, (100 * lo, 100 * hi))
    live = _live_answer(args, tables, offer)
    fig = _chart.new_figure()
    _chart.draw_success(
        fig, [(r.unit, r.exact, r.why_not is None) for r in rows], chosen_index=chosen,
        currency=args.currency, estimate=estimate,
        title=f"Exact offline success by base unit: {args.table}, {args.currency}; balance "
              f"{money(args.balance)}, goal {money(args.goal)}, loss limit "
              f"{money(args.max_loss)}")
    fig_live = _chart.new_figure()
    _chart.draw_live_success(
        fig_live, [(r.table, r.unit, _won_pct(r)) for t in tables for r in live if r.table == t],
        currency=args.currency,
        title=f"Exact live chance to win by base unit ({args.currency}; balance "
              f"{money(args.balance)}, goal {money(args.goal)}, loss limit "
              f"{money(args.max_loss)})")
    print(f"live chance-to-win chart: {checks.save_picture('--live-png', fig_live, live_png)}")
    print(f"offline success chart: {checks.save_picture('--png', fig, png)}")
    return 0


# ----- the live answer ------------------------------------------------------------------

@dataclass(frozen=True)
class LiveRow:
    table: str
    unit: object
    odds: Optional[object]     # the live odds of the run, None when they are not solved
    note: str = ""             # why they are not

    @property
    def won(self) -> Optional[float]:
        return None if self.odds is None else self.odds.labels["Won"]


#: The end of the odds module's words for a setting past its exact budget.
_OVER_BUDGET = "its odds are not solved"


def live_odds(table: str, unit, args, table_max):
    """The live odds of the run that play starts at `table` with `unit`: the
    one place this command fetches them."""
    return _odds.answer(table, unit, args.balance, args.goal, args.max_loss, table_max,
                        runs=_odds.TABLE_SAMPLE_RUNS, seed=0)


def live_ranking(args, tables, offer) -> List[LiveRow]:
    """Every table's every base unit with its live odds, the best chance to
    win first (equal chances in the order of the tables and the offer); a
    setting past the exact budget is marked, not an error."""
    rows = []
    for table in tables:
        table_max = checks.live_table(SimpleNamespace(table=table,
                                                      currency=args.currency)).maximum()
        for unit in offer:
            try:
                rows.append(LiveRow(table, unit, live_odds(table, unit, args, table_max)))
            except _odds.OddsError as exc:
                text = str(exc)
                note = "over the exact budget" if text.endswith(_OVER_BUDGET) else "not solved"
                rows.append(LiveRow(table, unit, None, f"{note}: {text}"))
    return sorted(rows, key=lambda r: (r.won is None, -(r.won or 0.0)))


def _won_pct(row: LiveRow) -> Optional[float]:
    return None if row.won is None else 100 * row.won


def _live_answer(args, tables, offer) -> List[LiveRow]:
    """Prints the live answer and its ranking; returns the rows."""
    with _progress.busy("solving the exact live odds of every base unit"):
        rows = live_ranking(args, tables, offer)
    solved = [r for r in rows if r.odds is not None]
    if solved:
        top = solved[0]
        result = top.odds.expected_balance - round(args.balance, 2)
        print(f"live model, optimal base unit: {top.unit} {args.currency} at {top.table!r} "
              f"({_odds.pct(top.won, 2)} live chance to win, expected result "
              f"{result:+,.2f} {args.currency}; {_how(top)}, by play's own rules)",
              flush=True)
    else:
        print("live model, optimal base unit: none, no live odds of the offer are solved")
    print("live model, every table and base unit, the best first:")
    print(live_table(rows, args.balance, args.currency))
    return rows


def live_table(rows: List[LiveRow], balance, currency: str) -> str:
    """One line a table and base unit: its rank, chance to win, expected
    result and how it was found."""
    width = max([len(r.table) for r in rows] + [5])
    lines = [f"{'rank':>4}  {'table':<{width}}  {'base unit':>9}  {'chance to win':>13}  "
             f"{'expected result':>15}  how"]
    for i, r in enumerate(rows, 1):
        if r.odds is None:
            lines.append(f"{'-':>4}  {r.table:<{width}}  {r.unit:>9}  {'-':>13}  {'-':>15}  "
                         f"{r.note}")
            continue
        result = f"{r.odds.expected_balance - round(balance, 2):+,.2f} {currency}"
        lines.append(f"{i:>4}  {r.table:<{width}}  {r.unit:>9}  {_odds.pct(r.won, 2):>13}  "
                     f"{result:>15}  {_how(r)}")
    return "\n".join(lines)


def _how(row: LiveRow) -> str:
    if getattr(row.odds, "sampled", False):
        return f"sampled over {row.odds.runs:,} runs"
    return f"exact, {_odds.states(row.odds.states)}"


def candidate_table(rows, currency, chosen, module_pick, estimate) -> str:
    """One line a candidate: its unit, eligibility, exact percentage, the
    estimate of the module's choice and which line each choice is."""
    head = (f"{'base unit':>10}  {'eligible':<24}  {'exact success':>13}  {'estimate':>8}  "
            f"choice")
    lines = [head]
    for i, r in enumerate(rows):
        exact = f"{r.exact:.4f}%" if r.exact is not None else "not solved"
        est = f"{estimate}%" if i == module_pick else "-"
        marks = [m for m, on in (("exact", i == chosen), ("estimate", i == module_pick)) if on]
        lines.append(f"{r.unit:>10}  {'yes' if r.why_not is None else 'no, ' + r.why_not:<24}  "
                     f"{exact:>13}  {est:>8}  {' and '.join(marks) or '-'}")
    unsolved = [r for r in rows if r.exact is None]
    lines += [f"  {r.unit} {currency}: {r.note}" for r in unsolved]
    return "\n".join(lines)
