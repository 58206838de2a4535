"""Command line of the stand-in host.

    python -m host play        a live run of the strategy on the simulated table
    python -m host percentage  the strategy's success estimate for one base unit
    python -m host optimal     the best base unit of a table's offer
"""

from __future__ import annotations

import argparse
import math
import os
import shutil
import sys
import traceback
from datetime import datetime
from pathlib import Path

import records as _records
import simtable as _simtable

DEFAULTS = dict(table="Roulette", casino="Sim Casino", currency="USD", base_unit="0.5",
                balance="100", goal="10", max_loss="50", speed=8.0,
                to_addr=os.environ.get("BORVANE_TO") or "player@example.com",
                username="player", version="1")


def number(text: str):
    """A money amount as typed: "100" -> 100, "0.5" -> 0.5."""
    try:
        value = int(text)
    except ValueError:
        try:
            value = float(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"not a number: {text!r}") from None
        if not math.isfinite(value):
            raise argparse.ArgumentTypeError(f"not a finite number: {text!r}")
    return value


def table_name(text: str) -> str:
    try:
        _simtable.table_group(text)
    except ValueError as exc:
        names = [n for g in _simtable.TABLE_GROUPS.values() for n in g]
        raise argparse.ArgumentTypeError(f"{exc}; choose one of: {', '.join(names)}") from None
    return text


def wilson_interval(share: float, n: int, z: float = 1.959963984540054):
    """Wilson score interval of a success share measured over n trials."""
    if n <= 0:
        raise ValueError("n must be positive")
    if not 0.0 <= share <= 1.0:
        raise ValueError("share must lie between 0 and 1")
    z2 = z * z
    denom = 1 + z2 / n
    centre = (share + z2 / (2 * n)) / denom
    half = z * math.sqrt(share * (1 - share) / n + z2 / (4 * n * n)) / denom
    return max(0.0, centre - half), min(1.0, centre + half)


HOST_PAGE = Path(__file__).with_name("index.html")
STRATEGY_OPTION = '<option value="Tessaro">Tessaro</option>'


def install_strategy_page(folder: Path) -> Path:
    """Unpacks the host page into `folder`, as a frozen host unpacks its files
    (and names the folder in sys._MEIPASS), then imports the installer, which
    adds the strategy's option to that page. Returns the page's path."""
    folder.mkdir(parents=True, exist_ok=True)
    page = folder / "index.html"
    if not page.exists():
        shutil.copyfile(HOST_PAGE, page)
    sys._MEIPASS = str(folder)
    try:
        import Merovel  # noqa: F401  (its import patches the page)
    finally:
        del sys._MEIPASS
    return page


def _import_strategy():
    try:
        import Tessaro
    except ImportError as exc:
        print(f"error: the strategy module Tessaro cannot be imported ({exc}); "
              "build and install it into this interpreter first", file=sys.stderr)
        return None
    return Tessaro


def _parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(prog="python -m host",
                                description="Stand-in host with a simulated roulette table.")
    sub = p.add_subparsers(dest="command", required=True)

    def money(sp, *names):
        for name in names:
            sp.add_argument(f"--{name.replace('_', '-')}", type=number,
                            default=number(DEFAULTS[name]),
                            help=f"default {DEFAULTS[name]}")

    play = sub.add_parser("play", help="play a live run on the simulated table")
    play.add_argument("--table", type=table_name, default=DEFAULTS["table"],
                      help=f"table name (default {DEFAULTS['table']!r})")
    play.add_argument("--casino", default=DEFAULTS["casino"])
    play.add_argument("--currency", default=DEFAULTS["currency"],
                      help=f"one of {', '.join(_simtable.CURRENCIES)} (default USD)")
    money(play, "base_unit")
    play.add_argument("--balance", type=number, default=number(DEFAULTS["balance"]),
                      help=f"initial balance (default {DEFAULTS['balance']})")
    money(play, "goal", "max_loss")
    play.add_argument("--seed", type=int, default=None,
                      help="seed of the wheel (default: unpredictable numbers)")
    play.add_argument("--speed", type=float, default=DEFAULTS["speed"],
                      help="how many times faster than a live table the phases pass "
                           f"(default {DEFAULTS['speed']:g})")
    play.add_argument("--virtual-clock", action="store_true",
                      help="run on a virtual clock: no real waiting at all")
    play.add_argument("--live-stats", action=argparse.BooleanOptionalAction, default=True,
                      help="feed the live graph (default on)")
    play.add_argument("--hold", action="store_true",
                      help="keep the graph window open at the end until it is closed")
    play.add_argument("--to-addr", default=DEFAULTS["to_addr"],
                      help="recipient of the report")
    play.add_argument("--db", type=Path, default=None, help="records database file")
    play.add_argument("--outbox", type=Path, default=None,
                      help="folder for reports when no mail server is set")
    play.add_argument("--png", type=Path, default=None, help="balance picture file")
    play.add_argument("--no-click", action="store_true",
                      help="no real mouse clicks (the table still receives them)")
    play.add_argument("--page-dir", type=Path, default=None,
                      help="folder of the host page that the installer patches "
                           "(default: the host's data folder)")

    pct = sub.add_parser("percentage", help="success estimate of one base unit")
    money(pct, "base_unit")
    pct.add_argument("--balance", type=number, default=number(DEFAULTS["balance"]))
    money(pct, "goal", "max_loss")
    pct.add_argument("--username", default=DEFAULTS["username"])

    opt = sub.add_parser("optimal", help="best base unit of a table's offer")
    opt.add_argument("--casino", default=DEFAULTS["casino"])
    opt.add_argument("--table", type=table_name, default=DEFAULTS["table"])
    opt.add_argument("--currency", default=DEFAULTS["currency"])
    opt.add_argument("--balance", type=number, default=number(DEFAULTS["balance"]))
    money(opt, "goal", "max_loss")
    opt.add_argument("--username", default=DEFAULTS["username"])
    return p


def main(argv=None) -> int:
    args = _parser().parse_args(argv)
    return {"play": cmd_play, "percentage": cmd_percentage,
            "optimal": cmd_optimal}[args.command](args)


def _needs_screen():
    import xscreen

    try:
        return xscreen.ensure_display(*_simtable.REFERENCE_SCREEN)
    except RuntimeError as exc:
        print(f"error: no display and {exc}", file=sys.stderr)
        raise SystemExit(2)


def cmd_play(args) -> int:
    import clock as _clock

    screen = _needs_screen()
    if screen is not None:
        print(f"no display set: playing on a virtual screen {screen.display} "
              f"({screen.size[0]}x{screen.size[1]})")
    import Borvane
    import Quorlin

    clk = _clock.VirtualClock() if args.virtual_clock else _clock.REAL
    try:
        table = _simtable.SimTable(args.table, currency_code=args.currency, seed=args.seed,
                                   clock=clk, speed=1.0 if args.virtual_clock else args.speed)
    except ValueError as exc:
        print(f"error: {exc}", file=sys.stderr)
        return 2
    db = _records.Records(args.db)
    Borvane.configure(reset=True, table=table, db_path=db.path, outbox=args.outbox,
                      click_real=not args.no_click)
    png = args.png or (_records.data_home() / "graphs" /
                       f"Tessaro-{datetime.now():%Y%m%d-%H%M%S}.png")
    Quorlin.configure(reset=True, png_path=png, hold=args.hold)

    page = install_strategy_page(args.page_dir or _records.data_home() / "page")
    options = page.read_text().count(STRATEGY_OPTION)
    print(f"host page: {page} (strategy options in it: {options})")

    tessaro = _import_strategy()
    if tessaro is None:
        return 2
    if args.virtual_clock:
        tessaro.time = clk
    initial = round(args.balance, 2)
    print(f"playing {args.table!r} at {args.casino!r}: {args.currency} base unit "
          f"{args.base_unit}, balance {initial}, goal {args.goal}, loss limit {args.max_loss}"
          + (f", seed {args.seed}" if args.seed is not None else ""), flush=True)
    runs_before = len(Borvane.records_db().runs())
    try:
        tessaro.Tessaro_Strategy(args.casino, args.table, args.currency, args.base_unit,
                                 args.balance, args.goal, args.max_loss, 1, args.to_addr,
                                 DEFAULTS["version"], args.live_stats)
    except KeyboardInterrupt:
        print("interrupted: the run was stopped before its close-out", file=sys.stderr)
        return 130
    except Exception as exc:
        traceback.print_exc()
        print(f"error: the run ended with {type(exc).__name__}: {exc}", file=sys.stderr)
        return 1
    return report_run(table, Borvane, Quorlin, initial, runs_before, args.live_stats)


def report_run(table, borvane, quorlin, initial, runs_before, live_stats) -> int:
    """Print the outcome of the run just played; 0 when the books agree."""
    runs = borvane.records_db().runs()
    run = runs[-1] if len(runs) > runs_before else None
    if run is None:
        print("the run saved no record")
        return 1
    final = run["balance"]
    print(f"outcome: {run['outcome']}  final balance {final} (start {initial}), "
          f"{table.last_spin} spins in {run['total_time']}")
    print(f"records: run {run['id']} in {borvane.records_db().path}")
    report = borvane.last_report()
    if report is not None:
        print(f"report: {'sent through ' if report.via == 'smtp' else 'written to '}"
              f"{report.where}")
    graph = quorlin.windows[-1] if (live_stats and quorlin.windows) else None
    if graph is not None and graph.png_path is not None:
        print(f"balance picture: {graph.png_path}")
    elif not live_stats:
        print("balance picture: none (live stats off)")
    net = table.net_cents()
    agree = table.books_agree(initial, final)
    print(f"table ledger: staked {_simtable.from_cents(table.staked_cents())}, "
          f"paid {_simtable.from_cents(table.paid_cents())}, net {_simtable.from_cents(net)}; "
          f"refused bets {table.refused}")
    print("ledger and books agree: final balance == initial + table net"
          if agree else
          f"ledger and books DISAGREE: {final} != {initial} + {_simtable.from_cents(net)}")
    return 0 if agree else 1


def cmd_percentage(args) -> int:
    _needs_screen()  # the strategy module needs a display to load
    tessaro = _import_strategy()
    if tessaro is None:
        return 2
    pct = tessaro.Tessaro_Percentage(args.base_unit, args.balance, args.goal, args.max_loss,
                                     args.username, True)
    lo, hi = wilson_interval(pct / 100, 1000)
    print(f"success: {pct}%  (Wilson 95% interval {100 * lo:.2f}% .. {100 * hi:.2f}%, "
          f"n=1000)")
    return 0


def cmd_optimal(args) -> int:
    _needs_screen()  # the strategy module needs a display to load
    tessaro = _import_strategy()
    if tessaro is None:
        return 2
    unit, pct = tessaro.Tessaro_Optimal_Base_Unit(args.casino, args.table, args.currency,
                                                  args.balance, args.goal, args.max_loss,
                                                  args.username)
    print(f"optimal base unit: {unit} ({pct}% success)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
