"""`map`: the exact chance to win over a grid of goals and loss limits."""

from __future__ import annotations

from datetime import datetime
from pathlib import Path

from host.amounts import money
from host.commands import checks, options
from host.commands.checks import live_table
from host.odds import maps as _odds_map
from host.show import progress as _progress

NAME = "map"
HELP = "the exact chance to win of a live run over 20 goals x 20 loss limits, as a heat map"
DESCRIPTION = ("Solves the exact live odds of the strategy on the table for 20 goals and 20 "
               "loss limits (5% to 100% of the balance each), prints the goal with the best "
               "chance to win for each loss limit, and draws the chance to win as a heat map "
               "with the expected final balance in each cell. Each cell is exact: a sampling "
               "tool would need thousands of noisy simulated runs for every one of them. "
               "The cells are solved on --jobs threads, the same numbers whatever their "
               "number (a cell past the exact budget is sampled, on one of them); before "
               "the first, the command says how many states it will solve and about how "
               "long that takes, sampling included, and a map of more than "
               f"{_odds_map.LONG_SECONDS // 60} minutes starts only with --yes.")
GROUPS = ("table", "unit")


def add_arguments(parser) -> None:
    options.money_option(parser, "balance", "initial balance, above 0")
    parser.add_argument("--png", type=Path, default=None, metavar="FILE",
                        help="heat map picture file (default: the data folder)")
    options.jobs_option(parser, _odds_map.default_jobs())
    parser.add_argument("--yes", action="store_true",
                        help=f"solve a map estimated to take more than "
                             f"{_odds_map.LONG_SECONDS // 60} minutes")


def run(args, host) -> int:
    env = host.settings
    checks.check_amount("base-unit", args.base_unit)
    checks.check_amount("balance", args.balance)
    checks.check_unit_fits_chips(args.currency, args.base_unit)
    png = checks.check_new_file("--png", args.png or env.data_home / "graphs" /
                                f"odds-map-{datetime.now():%Y%m%d-%H%M%S}.png")
    table_max = live_table(args).maximum()
    print(f"{args.table!r}: {args.currency} base unit {money(args.base_unit)}, balance "
          f"{money(args.balance)}, table maximum {money(table_max)} a position; exact live "
          f"odds of {len(_odds_map.GOAL_SHARES)} goals x {len(_odds_map.LOSS_SHARES)} loss "
          f"limits (5% to 100% of the balance)", flush=True)
    goals = _odds_map.amounts(args.balance, _odds_map.GOAL_SHARES)
    losses = _odds_map.amounts(args.balance, _odds_map.LOSS_SHARES)
    plan = _odds_map.plan(args.base_unit, args.balance, table_max, goals, losses, args.jobs,
                          args.table)
    if plan.seconds > _odds_map.LONG_SECONDS and not args.yes:
        raise checks.UsageError(f"this map would take about {_progress.clock(plan.seconds)} "
                                f"({plan.total_states:,} states); pass --yes to solve it, or "
                                f"choose a larger base unit or a smaller balance")
    print(_odds_map.plan_line(plan), flush=True)
    path = _odds_map.run_map(args.table, args.base_unit, args.balance, table_max,
                             args.currency, png, jobs=args.jobs, planned=plan)
    print(f"chance-to-win map: {path}")
    return 0
