"""`optimal`: the best base unit of a table's offer, by the exact offline
success of every candidate, then the strategy's own estimated choice."""

from __future__ import annotations

from datetime import datetime
from pathlib import Path

from host import odds as _odds
from host.amounts import money
from host.commands import checks, options
from host.show import chart as _chart
from host.table import simtable as _simtable

NAME = "optimal"
HELP = "the best base unit of a table's offer, exact first, then the module's estimate"
DESCRIPTION = ("The base unit of the table's offer with the highest exact offline success "
               "(by the strategy's own rules for which units may be chosen), then the "
               "strategy module's choice from its sampled estimates, a table of every "
               "candidate and a picture of the success by base unit.")
GROUPS = ("table", "limits", "seeded", "user")


def add_arguments(parser) -> None:
    parser.add_argument("--png", type=Path, default=None, metavar="FILE",
                        help="success-by-base-unit picture file (default: the data folder)")


def run(args, host) -> int:
    env = host.settings
    checks.check_limits(args, unit=False)
    png = checks.check_new_file("--png", args.png or env.data_home / "graphs" /
                                f"optimal-{datetime.now():%Y%m%d-%H%M%S}.png")
    offer = _simtable.base_units(args.currency)
    rows = _odds.candidates(offer, args.balance, args.goal, args.max_loss)
    try:
        best, best_pct = _odds.optimal(offer, args.balance, args.goal, args.max_loss)
    except _odds.OddsError as exc:
        raise checks.UsageError(f"the exact odds are not computed: {exc}") from None
    checks.need_display()  # the strategy module needs a display to load
    tessaro = checks.import_strategy()
    options.seed(args)
    print(f"exact optimal base unit: {best} {args.currency} ({best_pct:.4f}% exact offline "
          f"success)", flush=True)
    unit, pct = tessaro.Tessaro_Optimal_Base_Unit(args.casino, args.table, args.currency,
                                                  args.balance, args.goal, args.max_loss,
                                                  args.username)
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
    print(candidate_table(rows, args.currency, chosen, module_pick, pct))
    estimate = None
    if module_pick is not None and pct > 0:
        lo, hi = _odds.wilson_interval(pct / 100, _odds.ESTIMATE_RUNS)
        estimate = (module_pick, pct, (100 * lo, 100 * hi))
    fig = _chart.new_figure()
    _chart.draw_success(
        fig, [(r.unit, r.exact, r.why_not is None) for r in rows], chosen_index=chosen,
        currency=args.currency, estimate=estimate,
        title=f"Exact offline success by base unit: {args.table}, {args.currency}; balance "
              f"{money(args.balance)}, goal {money(args.goal)}, loss limit "
              f"{money(args.max_loss)}")
    print(f"success chart: {checks.save_picture('--png', fig, png)}")
    return 0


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
