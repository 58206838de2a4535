"""`percentage`: the strategy's offline success estimate for one base unit,
beside the exact offline success of the same setting."""

from __future__ import annotations

from host import odds as _odds
from host.amounts import money
from host.commands import checks, options

NAME = "percentage"
HELP = "the offline success estimate of one base unit beside its exact value"
DESCRIPTION = ("The strategy's own estimate of its offline success (the share of "
               f"{_odds.ESTIMATE_RUNS} simulated runs that reach the goal) for one base "
               "unit, beside the exact offline success of that setting and the band in which "
               "95% of such estimates fall. The offline model is not the live run that play "
               "starts: `odds` gives the live odds.")
GROUPS = ("unit", "limits", "seeded", "user")


def add_arguments(parser) -> None:
    pass


def run(args, host) -> int:
    checks.check_limits(args)
    print(f"offline model: base unit {money(args.base_unit)}, balance {money(args.balance)}, "
          f"goal {money(args.goal)}, loss limit {money(args.max_loss)}", flush=True)
    checks.need_display()  # the strategy module needs a display to load
    tessaro = checks.import_strategy()
    options.seed(args)
    pct = tessaro.Tessaro_Percentage(args.base_unit, args.balance, args.goal, args.max_loss,
                                     args.username, True)
    n = _odds.ESTIMATE_RUNS
    lo, hi = _odds.wilson_interval(pct / 100, n)
    print(f"offline success, the module's estimate: {pct}%  (Wilson 95% interval "
          f"{100 * lo:.2f}% .. {100 * hi:.2f}%, n={n}{options.seed_note(args)})")
    try:
        exact = _odds.offline(args.base_unit, args.balance, args.goal, args.max_loss)
    except _odds.OddsError as exc:
        raise checks.UsageError(f"the exact offline success is not computed: {exc}") from None
    band = _odds.estimate_band(exact.success, n)
    print(f"offline success, exact:              {_odds.pct(exact.success)}  (solved over "
          f"{_odds.states(exact.states)}; expected spins {exact.expected_spins:.2f})")
    where = "inside" if _odds.inside(pct, band) else "OUTSIDE"
    print(f"the estimate {pct}% falls {where} the exact value's 95% band "
          f"{band[0]:.1f}% .. {band[1]:.1f}% (where 95% of {n}-run estimates fall)")
    print("(offline success: the simulator's model of a run; the live odds of a run that "
          "play starts differ, see `python -m host odds`)")
    return 0
