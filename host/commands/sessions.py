"""`sessions`: a series of live runs from one bankroll, each started with
play's setting, computed exactly from the run's final-balance distribution
(:mod:`host.odds.sessions`)."""

from __future__ import annotations

from datetime import datetime
from pathlib import Path

from host import odds as _odds
from host.amounts import money
from host.commands import checks, options
from host.odds import sessions as _sessions
from host.show import chart as _chart
from host.show import progress as _progress

NAME = "sessions"
HELP = "a series of live runs from one bankroll: growth, ruin, the bankroll after them"
DESCRIPTION = ("Plays --sessions live runs in a row from --bankroll on paper, each started "
               "with play's setting (its balance taken from the bankroll, its final balance "
               "put back), stopping when the bankroll holds less than the balance: the "
               "chance the bankroll grows, the chance of ruin by each run, the distribution "
               "of the bankroll after the last and a picture, all exact from the run's live "
               "odds.")
GROUPS = ("table", "unit", "limits")

#: The longest series asked for.
MAX_SESSIONS = 10_000


def add_arguments(parser) -> None:
    parser.add_argument("--sessions", type=int, default=options.DEFAULTS["sessions"],
                        metavar="N", help=f"runs in a row, 1 to {MAX_SESSIONS:,} (default "
                                          f"{options.DEFAULTS['sessions']})")
    options.money_option(parser, "bankroll", "money at the start of the series, at least the "
                                             "balance")
    parser.add_argument("--png", type=Path, default=None, metavar="FILE",
                        help="picture of the series (default: the data folder)")


def check_series(args) -> None:
    if not 1 <= args.sessions <= MAX_SESSIONS:
        raise checks.UsageError(f"--sessions must be from 1 to {MAX_SESSIONS:,}, not "
                                f"{args.sessions}")
    checks.check_amount("bankroll", args.bankroll)
    if round(args.bankroll, 2) < round(args.balance, 2):
        raise checks.UsageError(f"--bankroll must be at least the balance ({args.balance}), "
                                f"not {args.bankroll}: it could not start one run")


def run(args, host) -> int:
    checks.check_limits(args)
    checks.check_unit_fits_chips(args.currency, args.base_unit)
    check_series(args)
    png = checks.check_new_file("--png", args.png or host.settings.data_home / "graphs" /
                                f"sessions-{datetime.now():%Y%m%d-%H%M%S}.png")
    table_max = checks.live_table(args).maximum()
    print(f"{args.table!r}: {args.currency} base unit {money(args.base_unit)}, balance "
          f"{money(args.balance)}, goal {money(args.goal)}, loss limit "
          f"{money(args.max_loss)}", flush=True)
    try:
        with _progress.busy("solving the exact live odds and the series"):
            odds = _odds.live(args.table, args.base_unit, args.balance, args.goal,
                              args.max_loss, table_max)
            s = _sessions.series(odds.final_balances, args.balance, args.bankroll,
                                 args.sessions)
    except _odds.OddsError as exc:
        raise checks.UsageError(f"the live odds are not computed: {exc}") from None
    print(f"one run, live model (exact, solved over {_odds.states(odds.states)}): chance to "
          f"win {_odds.pct(odds.labels['Won'], 2)}")
    print(_sessions.risk_line(odds, args.balance, args.goal, args.currency))
    print(f"{args.sessions} run{'' if args.sessions == 1 else 's'} in a row from a bankroll "
          f"of {money(args.bankroll)} {args.currency}; each run takes a balance of "
          f"{money(args.balance)} from it, so a bankroll under {money(args.balance)} is "
          f"ruined and plays no more:")
    print("\n".join(_sessions.series_lines(s, args.currency)))
    print("  (exact: the run's final-balance distribution convolved run by run, each ruined "
          "bankroll kept where it fell)")
    fig = _chart.new_figure()
    _chart.draw_sessions(
        fig, s, currency=args.currency,
        title=f"{args.sessions} live runs from {money(args.bankroll)} {args.currency}: "
              f"{args.table}, base unit {money(args.base_unit)}, balance "
              f"{money(args.balance)}, goal {money(args.goal)}, loss limit "
              f"{money(args.max_loss)}")
    print(f"series chart: {checks.save_picture('--png', fig, png)}")
    return 0
