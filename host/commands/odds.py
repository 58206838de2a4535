"""`odds`: the odds of the live run that `play` would start, exact within the
odds module's budget and sampled past it."""

from __future__ import annotations

from pathlib import Path

from host import odds as _odds
from host.amounts import money
from host.commands import checks
from host.odds import maps as _odds_map
from host.odds import sessions as _sessions
from host.show import progress as _progress

NAME = "odds"
HELP = "the live odds of a run with the settings of play"
DESCRIPTION = ("The exact outcome odds of one live run of the strategy on the table, as "
               "play runs it, its expected number of spins and final balance, for a fair "
               "single-zero wheel and the table's maximum; a setting too large to solve "
               "exactly is sampled instead, and its odds are shown with their 99.9% "
               "interval. These are the live odds: the offline success of `percentage` is "
               "another question with other numbers.")
GROUPS = ("table", "unit", "limits")


def add_arguments(parser) -> None:
    parser.add_argument("--png", type=Path, default=None, metavar="FILE",
                        help="draw the distribution of the final balance to this PNG file")
    parser.add_argument("--runs", type=int, default=None, metavar="N",
                        help="runs to sample when the setting is too large to solve exactly "
                             "(default: as many as fit in --seconds)")
    parser.add_argument("--seconds", type=float, default=None, metavar="S",
                        help="time to sample for when the setting is too large to solve "
                             "exactly (default 10)")


def _check_sampling(args) -> None:
    if args.runs is not None and args.runs < 1:
        raise checks.UsageError(f"--runs must be 1 or more, not {args.runs}")
    if args.seconds is not None and not 0 < args.seconds <= 3600:
        raise checks.UsageError(f"--seconds must be above 0 and at most 3600, not "
                                f"{args.seconds:g}")


def run(args, host) -> int:
    checks.check_limits(args)
    checks.check_unit_fits_chips(args.currency, args.base_unit)
    _check_sampling(args)
    png = checks.check_new_file("--png", args.png) if args.png is not None else None
    table_max = checks.live_table(args).maximum()
    print(f"{args.table!r}: {args.currency} base unit {money(args.base_unit)}, balance "
          f"{money(args.balance)}, goal {money(args.goal)}, loss limit "
          f"{money(args.max_loss)}", flush=True)
    try:
        with _progress.busy("working out the live odds"):
            odds = _odds.live_odds(args, table_max, runs=args.runs, seconds=args.seconds)
    except _odds.OddsError as exc:
        raise checks.UsageError(f"the live odds are not computed: {exc}") from None
    print("\n".join(_odds.live_lines(odds, args.currency, table_max)))
    print(_sessions.risk_line(odds, args.balance, args.goal, args.currency))
    if png is not None:
        # loading matplotlib and drawing take a second or two of their own
        kind = "Sampled" if _odds.is_sampled(odds) else "Exact"
        with _progress.busy("drawing the final balance distribution"):
            path = _odds_map.final_balances_png(
                _odds.as_shares(odds), png, initial=round(args.balance, 2),
                goal=round(args.goal, 2), max_loss=round(args.max_loss, 2), currency=args.currency,
                title=f"{kind} final balance of a live run: {args.table}, {args.currency} base "
                      f"unit {money(args.base_unit)}, balance {money(args.balance)}, goal "
                      f"{money(args.goal)}, loss limit {money(args.max_loss)}")
        print(f"final balance distribution: {path}")
    return 0
