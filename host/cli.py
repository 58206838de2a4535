"""Command line of the stand-in host.

    python -m host play        a live run of the strategy on the simulated table
    python -m host percentage  the strategy's success estimate for one base unit
    python -m host optimal     the best base unit of a table's offer
    python -m host odds        the exact odds of a live run with play's settings
    python -m host history     the recorded runs, their totals and profit chart

``play`` clicks on a private virtual screen unless ``--display`` names a
real one.  A setting a command cannot use ends it before anything is clicked,
with one ``error:`` line and exit status 2.
"""

from __future__ import annotations

import argparse
import math
import os
import shutil
import sys
import time
import traceback
from datetime import datetime, timezone
from pathlib import Path

from host import odds as _odds
from host import records as _records
from host import session as _session
from host import settings as _settings
from host import simtable as _simtable
from host import xscreen as _xscreen

DEFAULTS = dict(table="Roulette", casino="Sim Casino", currency="USD", base_unit="0.5",
                balance="100", goal="10", max_loss="50", speed=8.0, countdown=5.0,
                to_addr="player@example.com", username="player", version="1")

USAGE_ERROR = 2


class UsageError(Exception):
    """A setting the command cannot use; its text is the error line."""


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


def currency_code(text: str) -> str:
    try:
        return _simtable.currency(text).code
    except ValueError:
        raise argparse.ArgumentTypeError(
            f"unknown currency {text!r}; choose one of: {', '.join(_simtable.CURRENCIES)}"
        ) from None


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


# ----- the command line ----------------------------------------------------------------

class _Parser(argparse.ArgumentParser):
    def error(self, message):
        self.exit(USAGE_ERROR, f"error: {message} (see {self.prog} --help)\n")


def _money_option(p, name, help_text):
    p.add_argument(f"--{name.replace('_', '-')}", type=number, default=number(DEFAULTS[name]),
                   help=f"{help_text} (default {DEFAULTS[name]})")


def _parents() -> dict:
    """The option groups that several commands share."""
    def parent():
        return argparse.ArgumentParser(add_help=False)

    table = parent()
    table.add_argument("--casino", default=DEFAULTS["casino"],
                       help=f"casino name (default {DEFAULTS['casino']!r})")
    table.add_argument("--table", type=table_name, default=DEFAULTS["table"],
                       help=f"table name (default {DEFAULTS['table']!r})")
    table.add_argument("--currency", type=currency_code, default=DEFAULTS["currency"],
                       help=f"one of {', '.join(_simtable.CURRENCIES)} (default USD)")
    unit = parent()
    _money_option(unit, "base_unit", "money value of one progression unit, above 0")
    limits = parent()
    _money_option(limits, "balance", "initial balance, above 0")
    _money_option(limits, "goal", "profit at which the run stops, above 0")
    _money_option(limits, "max_loss", "loss limit, above 0 and at most the balance")
    seeded = parent()
    seeded.add_argument("--seed", type=int, default=None,
                        help="seed of the random numbers, to show a result again "
                             "(default: unpredictable)")
    user = parent()
    user.add_argument("--username", default=DEFAULTS["username"])
    db = parent()
    db.add_argument("--db", type=Path, default=None,
                    help="records database file (default BORVANE_DB or the data folder)")
    return dict(table=table, unit=unit, limits=limits, seeded=seeded, user=user, db=db)


def _parser() -> argparse.ArgumentParser:
    p = _Parser(prog="python -m host",
                description="Stand-in host with a simulated roulette table.",
                epilog="Settings of the host come from the environment (BORVANE_DB, "
                       "BORVANE_OUTBOX, BORVANE_SMTP_*, QUORLIN_*); see the README.")
    sub = p.add_subparsers(dest="command", required=True, parser_class=_Parser)
    shared = _parents()

    play = sub.add_parser(
        "play", help="play a live run on the simulated table (on a private virtual screen)",
        parents=[shared["table"], shared["unit"], shared["limits"], shared["seeded"],
                 shared["db"]],
        description="Plays one live run of the strategy on the simulated table. The clicks "
                    "go to a private virtual screen: your own screen and pointer are left "
                    "alone unless --display names a screen to play on.")
    play.add_argument("--display", metavar="NAME", default=None,
                      help="play on this X display (for example :0): the strategy then "
                           "MOVES AND CLICKS THE REAL POINTER there, after a count-down")
    play.add_argument("--countdown", type=float, default=DEFAULTS["countdown"],
                      metavar="SECONDS",
                      help="count-down before playing on --display (default "
                           f"{DEFAULTS['countdown']:g}; Ctrl-C stops)")
    play.add_argument("--speed", type=float, default=DEFAULTS["speed"],
                      help="how many times faster than a live table the phases pass "
                           f"(default {DEFAULTS['speed']:g})")
    play.add_argument("--virtual-clock", action="store_true",
                      help="run on a simulated clock: no real waiting at all")
    play.add_argument("--live-stats", action=argparse.BooleanOptionalAction, default=True,
                      help="feed the live graph (default on)")
    play.add_argument("--hold", action="store_true",
                      help="keep the graph window open at the end until it is closed "
                           "(with --display only: a private screen shows no window)")
    play.add_argument("--to-addr", default=None,
                      help=f"recipient of the report (default BORVANE_TO or "
                           f"{DEFAULTS['to_addr']})")
    play.add_argument("--outbox", type=Path, default=None,
                      help="folder for reports when no mail server is set or it fails")
    play.add_argument("--png", type=Path, default=None, help="balance picture file")
    play.add_argument("--no-click", action="store_true",
                      help="no real mouse clicks (the table still receives them)")
    play.add_argument("--page-dir", type=Path, default=None,
                      help="folder of the host page that the installer patches "
                           "(default: the host's data folder)")

    sub.add_parser("percentage", help="success estimate of one base unit beside its "
                                      "exact value",
                   parents=[shared["unit"], shared["limits"], shared["seeded"],
                            shared["user"]])
    optimal = sub.add_parser("optimal", help="best base unit of a table's offer, with the "
                                             "exact odds of every candidate",
                             parents=[shared["table"], shared["limits"], shared["seeded"],
                                      shared["user"]])
    optimal.add_argument("--png", type=Path, default=None,
                         help="success-by-base-unit picture file (default: the data folder)")
    sub.add_parser("odds", help="exact odds of a live run with the settings of play",
                   parents=[shared["table"], shared["unit"], shared["limits"]],
                   description="The exact outcome odds of one live run of the strategy on "
                               "the table, its expected number of spins and final balance, "
                               "for a fair single-zero wheel and the table's maximum.")
    history = sub.add_parser("history", help="the recorded runs, totals and profit chart",
                             parents=[shared["db"]])
    history.add_argument("--png", type=Path, default=None,
                         help="cumulative profit picture file (default: the data folder)")
    return p


def main(argv=None) -> int:
    args = _parser().parse_args(argv)
    try:
        return COMMANDS[args.command](args)
    except UsageError as exc:
        print(f"error: {exc}", file=sys.stderr)
        return USAGE_ERROR


# ----- checks made before anything runs -------------------------------------------------

def _load_settings() -> "_settings.Settings":
    try:
        return _settings.load()
    except _settings.SettingsError as exc:
        raise UsageError(str(exc)) from None


def _check_limits(args, *, unit=True) -> None:
    def positive(name, value):
        if not value > 0:
            raise UsageError(f"--{name} must be an amount above 0, not {value}")

    if unit:
        positive("base-unit", args.base_unit)
    positive("balance", args.balance)
    positive("goal", args.goal)
    positive("max-loss", args.max_loss)
    if args.max_loss > args.balance:
        raise UsageError(f"--max-loss must be at most the balance ({args.balance}), "
                         f"not {args.max_loss}")


def _check_unit_fits_chips(currency: str, base_unit) -> None:
    try:
        _simtable.chip_plan(currency, base_unit)
    except ValueError:
        chips = ", ".join(map(str, _simtable.chip_set(currency)))
        raise UsageError(f"--base-unit {base_unit} cannot be made from the {currency} chips "
                         f"({chips}); the table's base units are "
                         f"{', '.join(map(str, _simtable.base_units(currency)))}") from None


def _need_display() -> None:
    """A display for the strategy module to load on: DISPLAY when it is set
    (it must open), else a private virtual screen."""
    name = os.environ.get("DISPLAY")
    if name:
        if not _xscreen.display_opens(name):
            raise UsageError(f"no display could be opened: DISPLAY names {name!r}, which does "
                             f"not answer; start that X server, or unset DISPLAY for a "
                             f"private virtual screen (Xvfb; Debian: apt-get install xvfb)")
        return
    _private_screen()


def _private_screen():
    try:
        return _xscreen.private_display(*_simtable.REFERENCE_SCREEN)
    except _xscreen.NoDisplay as exc:
        raise UsageError(f"no display could be opened: no private virtual screen ({exc}); "
                         f"{_xscreen.HOW_TO_GET_ONE}") from None


def _import_strategy():
    try:
        import Tessaro
    except ImportError as exc:
        raise UsageError(f"the strategy module Tessaro cannot be imported ({exc}); build and "
                         "install it into this interpreter first (scripts/setup)") from None
    return Tessaro


def _count_down(display: str, seconds: float) -> None:
    print(f"playing on YOUR display {display}: the strategy will move and click the pointer "
          f"there.", flush=True)
    if seconds <= 0:
        return
    print(f"starting in {seconds:g} s; press Ctrl-C to stop ...", end="", flush=True)
    left = seconds
    while left > 0:
        print(f" {math.ceil(left)}", end="", flush=True)
        step = left - (math.ceil(left) - 1)
        time.sleep(step)
        left -= step
    print(" go", flush=True)


# ----- play ------------------------------------------------------------------------------

def _live_table(args, **options) -> "_simtable.SimTable":
    try:
        return _simtable.SimTable(args.table, currency_code=args.currency, **options)
    except ValueError as exc:
        raise UsageError(str(exc)) from None


def _live_odds(args, table_max):
    """The exact odds of the live run that play would start."""
    return _odds.live(args.table, args.base_unit, args.balance, args.goal, args.max_loss,
                      table_max)


def _print_live_odds(args, table_max) -> None:
    try:
        lines = _odds.live_lines(_live_odds(args, table_max), args.currency, table_max)
    except _odds.OddsError as exc:
        lines = [f"live odds: not computed ({exc})"]
    print("\n".join(lines), flush=True)


def cmd_play(args) -> int:
    from host import clock as _clock

    env = _load_settings()
    _check_limits(args)
    _check_unit_fits_chips(args.currency, args.base_unit)
    if args.speed <= 0 or not math.isfinite(args.speed):
        raise UsageError(f"--speed must be a number above 0, not {args.speed}")
    clk = _clock.VirtualClock() if args.virtual_clock else _clock.REAL
    table = _live_table(args, seed=args.seed, clock=clk,
                        speed=1.0 if args.virtual_clock else args.speed)

    private = args.display is None
    if private:
        screen = _private_screen()
        print(f"playing on a private virtual screen {screen.display} "
              f"({screen.size[0]}x{screen.size[1]}); your own screen and pointer are left "
              f"alone (--display NAME plays on a real one)", flush=True)
        if args.hold:
            print("--hold ignored: the graph window would be on the private screen, where "
                  "nobody can see it; the balance picture is saved as a PNG instead",
                  flush=True)
    else:
        if not _xscreen.display_opens(args.display):
            raise UsageError(f"--display {args.display} cannot be opened; "
                             f"{_xscreen.HOW_TO_GET_ONE}")
        os.environ["DISPLAY"] = args.display
        try:
            _count_down(args.display, args.countdown)
        except KeyboardInterrupt:
            print("\nstopped before anything was clicked", file=sys.stderr)
            return 130

    import Borvane
    import Quorlin

    db = _records.Records(args.db or env.db_path)
    Borvane.configure(reset=True, table=table, db_path=db.path, outbox=args.outbox,
                      click_real=not args.no_click)
    png = args.png or env.graph_png or (
        env.data_home / "graphs" / f"Tessaro-{datetime.now():%Y%m%d-%H%M%S}.png")
    Quorlin.configure(reset=True, png_path=png, headless=True if private else None,
                      hold=False if private else args.hold)

    page = install_strategy_page(args.page_dir or env.data_home / "page")
    options = page.read_text().count(STRATEGY_OPTION)
    print(f"host page: {page} (strategy options in it: {options})")

    tessaro = _import_strategy()
    if args.virtual_clock:
        tessaro.time = clk
    initial = round(args.balance, 2)
    _session.begin(currency=args.currency, goal=round(args.goal, 2),
                   max_loss=round(args.max_loss, 2), simulated_time=args.virtual_clock)
    print(f"playing {args.table!r} at {args.casino!r}: {args.currency} base unit "
          f"{args.base_unit}, balance {initial}, goal {args.goal}, loss limit {args.max_loss}"
          + (f", seed {args.seed}" if args.seed is not None else ""), flush=True)
    from host import progress as _progress

    _print_live_odds(args, table.maximum())
    _progress.SpinPrinter(table, initial, args.currency)
    runs_before = len(Borvane.records_db().runs())
    to_addr = args.to_addr or env.to_addr or DEFAULTS["to_addr"]
    try:
        tessaro.Tessaro_Strategy(args.casino, args.table, args.currency, args.base_unit,
                                 args.balance, args.goal, args.max_loss, 1, to_addr,
                                 DEFAULTS["version"], args.live_stats)
    except KeyboardInterrupt:
        print("interrupted: the run was stopped before its close-out", file=sys.stderr)
        return 130
    except Exception as exc:
        traceback.print_exc()
        print(f"error: the run ended with {type(exc).__name__}: {exc}", file=sys.stderr)
        return 1
    return report_run(table, Borvane, Quorlin, initial, runs_before, args.live_stats,
                      tessaro=tessaro, args=args)


def _fmt(value) -> str:
    return f"{float(value):,.2f}"


def next_bet(tessaro, settled, base_unit):
    """The stake and per-position unit that the strategy would bet next, from
    the bets settled so far: the progression restarts after a win and grows
    after a loss, and the section follows the last number."""
    if not settled:
        return round(9 * base_unit, 2), tessaro.fibo(1) * base_unit
    counter = 1
    for record in settled:
        counter = 1 if record.paid else counter + 1
    _section, stake = tessaro.get_section_and_bet_amount(settled[-1].result, base_unit, counter)
    return stake, tessaro.fibo(counter) * base_unit


def stop_reason(final, initial, goal, max_loss, stake, unit, table_max) -> str:
    """Why the run stopped, in words, by the tests that end its loop."""
    target = initial + goal
    if final >= target:
        return (f"the goal was reached: the balance {_fmt(final)} is at least the start "
                f"{_fmt(initial)} plus the goal {_fmt(goal)}")
    margin = initial - max_loss
    if not final >= margin + stake:
        return (f"the next stake ({_fmt(stake)}) would take the balance ({_fmt(final)}) below "
                f"the loss margin ({_fmt(margin)}: the start less the loss limit)")
    if unit > table_max:
        return (f"the next unit ({_fmt(unit)} a position) passes the table maximum "
                f"({_fmt(table_max)})")
    return "the strategy ended the run"


def report_run(table, borvane, quorlin, initial, runs_before, live_stats, *,
               tessaro=None, args=None) -> int:
    """Print the outcome of the run just played; 0 when the books agree."""
    runs = borvane.records_db().runs()
    run = runs[-1] if len(runs) > runs_before else None
    if run is None:
        print("the run saved no record")
        return 1
    final = run["balance"]
    spins = run["spins"] or [0]
    bets = spins[-1] if isinstance(spins[-1], int) else len(spins) - 1
    currency = run.get("currency") or ""
    profit = final - initial
    print(f"outcome: {run['outcome']} after {bets} settled bet{'' if bets == 1 else 's'}: "
          f"final balance {_fmt(final)} {currency} (start {_fmt(initial)}, "
          f"profit {profit:+,.2f})")
    if args is not None and hasattr(tessaro, "get_section_and_bet_amount"):
        stake, unit = next_bet(tessaro, table.settled(), args.base_unit)
        print("stopped because " + stop_reason(final, initial, round(args.goal, 2),
                                               round(args.max_loss, 2), stake, unit,
                                               table.maximum()))
    if _session.current().simulated_time:
        print(f"time: {run['total_time']} of simulated table time (virtual clock; "
              f"no real waiting)")
    else:
        print(f"time: {run['total_time']}")
    print(f"records: run {run['id']} in {borvane.records_db().path}")
    report = borvane.last_report()
    if report is not None:
        if report.fallback is not None:
            print(f"report: {report.fallback}; written to {report.where} instead")
        else:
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


# ----- offline analysis ----------------------------------------------------------------

def _seed(args) -> None:
    if args.seed is not None:
        import random

        random.seed(args.seed)


def cmd_percentage(args) -> int:
    _load_settings()
    _check_limits(args)
    _need_display()  # the strategy module needs a display to load
    tessaro = _import_strategy()
    _seed(args)
    pct = tessaro.Tessaro_Percentage(args.base_unit, args.balance, args.goal, args.max_loss,
                                     args.username, True)
    n = _odds.ESTIMATE_RUNS
    lo, hi = wilson_interval(pct / 100, n)
    print(f"success: {pct}%  (Wilson 95% interval {100 * lo:.2f}% .. {100 * hi:.2f}%, "
          f"n={n}" + (f", seed {args.seed}" if args.seed is not None else "") + ")")
    try:
        exact = _odds.offline(args.base_unit, args.balance, args.goal, args.max_loss)
    except _odds.OddsError as exc:
        raise UsageError(f"the exact odds are not computed: {exc}") from None
    band = _odds.estimate_band(exact.success, n)
    print(f"exact:   {_odds.pct(exact.success)}  (solved over {exact.states} states; "
          f"expected spins {exact.expected_spins:.2f})")
    where = "inside" if _odds.inside(pct, band) else "OUTSIDE"
    print(f"the estimate {pct}% falls {where} the exact value's 95% band "
          f"{band[0]:.1f}% .. {band[1]:.1f}% (where 95% of {n}-run estimates fall)")
    return 0


def cmd_optimal(args) -> int:
    env = _load_settings()
    _check_limits(args, unit=False)
    _need_display()  # the strategy module needs a display to load
    tessaro = _import_strategy()
    _seed(args)
    unit, pct = tessaro.Tessaro_Optimal_Base_Unit(args.casino, args.table, args.currency,
                                                  args.balance, args.goal, args.max_loss,
                                                  args.username)
    print(f"optimal base unit: {unit} ({pct}% success)"
          + (f", seed {args.seed}" if args.seed is not None else ""))
    offer = _simtable.base_units(args.currency)
    if not any(u <= args.goal and u <= args.balance and u <= args.max_loss for u in offer):
        print(f"no base unit fits: each of the table's units ({', '.join(map(str, offer))} "
              f"{args.currency}) is larger than the goal, the balance or the loss limit; "
              f"{unit} is only the first of them")
    rows = _odds.candidates(offer, args.balance, args.goal, args.max_loss)
    try:
        best, best_pct = _odds.optimal(offer, args.balance, args.goal, args.max_loss)
    except _odds.OddsError as exc:
        raise UsageError(f"the exact odds are not computed: {exc}") from None
    chosen = offer.index(best)
    module_pick = offer.index(unit) if unit in offer else None
    print(_candidate_table(rows, args.currency, chosen, module_pick, pct))
    print(f"exact optimal base unit: {best} ({best_pct:.4f}% success)"
          + ("; the same as the estimate's choice" if module_pick == chosen else
             f"; the estimate chose {unit}"))
    from host import chart as _chart

    fig = _chart.new_figure()
    estimate = None
    if module_pick is not None and pct > 0:
        lo, hi = wilson_interval(pct / 100, _odds.ESTIMATE_RUNS)
        estimate = (module_pick, pct, (100 * lo, 100 * hi))
    _chart.draw_success(
        fig, [(r.unit, r.exact, r.why_not is None) for r in rows], chosen_index=chosen,
        currency=args.currency, estimate=estimate,
        title=f"Exact success by base unit: {args.table}, {args.currency}; balance "
              f"{args.balance}, goal {args.goal}, loss limit {args.max_loss}")
    png = args.png or env.data_home / "graphs" / f"optimal-{datetime.now():%Y%m%d-%H%M%S}.png"
    print(f"success chart: {_chart.save_png(fig, png)}")
    return 0


def _candidate_table(rows, currency, chosen, module_pick, estimate) -> str:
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


def cmd_odds(args) -> int:
    _load_settings()
    _check_limits(args)
    _check_unit_fits_chips(args.currency, args.base_unit)
    table_max = _live_table(args).maximum()
    try:
        odds = _live_odds(args, table_max)
    except _odds.OddsError as exc:
        raise UsageError(f"the live odds are not computed: {exc}") from None
    print(f"{args.table!r}: {args.currency} base unit {args.base_unit}, balance "
          f"{args.balance}, goal {args.goal}, loss limit {args.max_loss}")
    print("\n".join(_odds.live_lines(odds, args.currency, table_max)))
    return 0


# ----- history ---------------------------------------------------------------------------

def _local_time(text):
    if not text:
        return "-"
    try:
        when = datetime.fromisoformat(text)
    except ValueError:
        return str(text)
    if when.tzinfo is None:
        when = when.replace(tzinfo=timezone.utc)
    return when.astimezone().strftime("%Y-%m-%d %H:%M")


def _profit(run):
    try:
        return float(run["balance"]) - float(run["initial_balance"])
    except (TypeError, ValueError):
        return None


def cmd_history(args) -> int:
    from host import chart as _chart

    env = _load_settings()
    db = _records.Records(args.db or env.db_path)
    runs = [r for r in db.runs() if r.get("outcome") is not None]
    if not runs:
        print(f"no runs recorded in {db.path}")
        return 0
    columns = [("date", 16, "<"), ("table", 26, "<"), ("cur", 4, "<"), ("unit", 6, ">"),
               ("start", 10, ">"), ("goal", 8, ">"), ("final", 10, ">"), ("outcome", 11, "<"),
               ("duration", 8, ">")]
    print("  ".join(f"{name:{align}{width}}" for name, width, align in columns))
    net: dict = {}
    counts = {"Won": 0, "Lost": 0}
    for run in runs:
        cells = [_local_time(run["opened_at"]), run.get("table_name") or "-",
                 run.get("currency") or "-", run["base_unit"], run["initial_balance"],
                 run["goal"], run["balance"], run["outcome"], run["total_time"]]
        print("  ".join(f"{'-' if c is None else str(c):{align}{width}}"
                        for c, (_, width, align) in zip(cells, columns)))
        if run["outcome"] in counts:
            counts[run["outcome"]] += 1
        profit = _profit(run)
        if profit is not None:
            key = run.get("currency") or "currency unknown"
            net[key] = net.get(key, 0.0) + profit
    others = len(runs) - counts["Won"] - counts["Lost"]
    print(f"runs {len(runs)}: won {counts['Won']}, lost {counts['Lost']}"
          + (f", other {others} (tied or table limit)" if others else "")
          + "; net profit " + ", ".join(f"{v:+,.2f} {k}" for k, v in net.items()))
    fig = _chart.new_figure()
    _chart.draw_profit(fig, [dict(currency=r.get("currency"), profit=_profit(r) or 0.0)
                             for r in runs])
    png = args.png or env.data_home / "graphs" / f"history-{datetime.now():%Y%m%d-%H%M%S}.png"
    print(f"cumulative profit picture: {_chart.save_png(fig, png)}")
    return 0


COMMANDS = {"play": cmd_play, "percentage": cmd_percentage, "optimal": cmd_optimal,
            "odds": cmd_odds, "history": cmd_history}


if __name__ == "__main__":
    sys.exit(main())
