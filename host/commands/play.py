"""`play`: one live run of the strategy on the simulated table.

Every setting the run needs is checked before the first click; the run
then plays on a private virtual screen (or, asked for, on a named display
after a count-down), and ends with a summary that the table's own ledger
confirms or disputes (:mod:`host.commands.play_summary`).

The table is a page in a browser on that screen (:mod:`host.table.page`):
the strategy's clicks are real pointer clicks, and the table takes only the
clicks that the page received.  On a private screen the run leaves a
screenshot of the table at each of its first settled bets and an animated
GIF of the whole run.
"""

from __future__ import annotations

import argparse
import math
import os
import stat
import sys
import time
import traceback
from datetime import datetime
from email.utils import getaddresses
from pathlib import Path

from host import errors as _errors
from host import odds as _odds
from host import safe_text as _safe
from host import settings as _settings
from host.amounts import money
from host.books import mailer as _mailer
from host.books import records as _records
from host.books import session as _session
from host.commands import checks, options, play_summary
from host.commands.checks import live_table
from host.odds import live_odds
from host.odds import sessions as _sessions
from host.screen import stops as _stops
from host.screen import xscreen as _xscreen
from host.show import progress as _progress
from host.table import clock as _clock
from host.table import page as _tablepage
from host.table.page import capture as _capture

NAME = "play"
HELP = "play a live run on the simulated table (on a private virtual screen)"
DESCRIPTION = ("Plays one live run of the strategy on the simulated table, shown as a page "
               "in Chromium; the table takes only the clicks that the page receives. The "
               "clicks go to a private virtual screen: your own screen and pointer are left "
               "alone unless --display names a screen to play on. On the private screen the "
               "run leaves a screenshot of the table at each of its first settled bets "
               "(--max-shots) and a GIF of the whole run.")
GROUPS = ("table", "unit", "limits", "seeded", "db")

#: The fastest pace the host keeps. A spin (25 table seconds) then lasts a
#: quarter of a second, and the host's own work for one bet (its clicks, its
#: lines) takes some 15 to 20 ms of it; at 100 a run keeps about 94% of the
#: pace asked, at 1000 under 60%, so a faster pace would be the machine's and
#: not the one asked (--virtual-clock is as fast as the machine).
MAX_SPEED = 100.0
#: The slowest pace: a spin then takes some 40 minutes. Much slower, a spin's
#: wait passes what the clock can count and the run breaks off midway.
MIN_SPEED = 0.01
#: The longest count-down before playing on a named display.
MAX_COUNTDOWN = 3600.0
MAX_CASINO_NAME = 100
#: The largest amount a run takes: its books, in cents, stay exact in a double
#: and within the records database's integers.
MAX_AMOUNT = 10**13

HOST_PAGE = Path(__file__).resolve().parent.parent / "index.html"
STRATEGY_OPTION = '<option value="Tessaro">Tessaro</option>'


def add_arguments(p) -> None:
    p.add_argument("--display", metavar="NAME", default=None,
                   help="play on this X display (for example :0): the strategy then "
                        "MOVES AND CLICKS THE REAL POINTER there, after a count-down")
    p.add_argument("--countdown", type=options.finite, default=options.DEFAULTS["countdown"],
                   metavar="SECONDS",
                   help="count-down before playing on --display, 0 to "
                        f"{MAX_COUNTDOWN:g} (default {options.DEFAULTS['countdown']:g}; "
                        "Ctrl-C stops)")
    p.add_argument("--speed", type=options.finite, default=options.DEFAULTS["speed"],
                   help=f"how many times faster than a live table the phases pass, from "
                        f"{MIN_SPEED:g} to {MAX_SPEED:g} (default {options.DEFAULTS['speed']:g})")
    p.add_argument("--virtual-clock", action="store_true",
                   help="run on a simulated clock: no real waiting at all (the same run "
                        "as at any --speed with the same --seed)")
    p.add_argument("--live-stats", action=argparse.BooleanOptionalAction, default=True,
                   help="feed the live graph (default on)")
    p.add_argument("--hold", action="store_true",
                   help="keep the graph window open at the end until you close it "
                        "(with --display only: a private screen shows no window)")
    p.add_argument("--to-addr", default=None, metavar="ADDRESS",
                   help="recipient of the report, p@example.com or 'Name <p@example.com>' "
                        f"(default BORVANE_TO or {options.DEFAULTS['to_addr']})")
    p.add_argument("--outbox", type=Path, default=None, metavar="FOLDER",
                   help="folder for reports when no mail server is set or it fails "
                        "(default BORVANE_OUTBOX or the data folder)")
    p.add_argument("--png", type=Path, default=None, metavar="FILE",
                   help="balance picture file (default QUORLIN_PNG or the data folder)")
    p.add_argument("--no-browser", action="store_true",
                   help="no table page: the table takes each click from the host "
                        "directly, with no browser and no proof that a click lands")
    p.add_argument("--no-click", action="store_true",
                   help="no real mouse clicks: the table takes them from the host "
                        "directly (implies --no-browser)")
    p.add_argument("--max-shots", type=int, default=_capture.MAX_SHOTS, metavar="N",
                   help="screenshots of the table a run keeps on the private screen, of its "
                        f"first settled bets (default {_capture.MAX_SHOTS}; 0 for none; the "
                        "GIF shows the whole run)")
    p.add_argument("--page-dir", type=Path, default=None, metavar="FOLDER",
                   help="folder of the host page that the installer patches "
                        "(default: the host's data folder)")


# ----- the checks before the first click -------------------------------------------

def check_amounts(args) -> None:
    for name in ("base_unit", "balance", "goal", "max_loss"):
        value = getattr(args, name)
        if value > MAX_AMOUNT:
            typed = f"{value:g}" if isinstance(value, float) else str(value)
            raise checks.UsageError(f"--{name.replace('_', '-')} must be at most "
                                    f"{MAX_AMOUNT:,}, not {typed}")


def check_speed(args) -> None:
    if not args.speed > 0:
        raise checks.UsageError(f"--speed must be a number above 0, not {args.speed:g}")
    if args.speed < MIN_SPEED:
        raise checks.UsageError(f"--speed must be at least {MIN_SPEED:g}, not {args.speed:g}")
    if args.speed > MAX_SPEED:
        raise checks.UsageError(f"--speed must be at most {MAX_SPEED:g}, not {args.speed:g}: "
                                f"the host cannot keep a faster pace (--virtual-clock plays "
                                f"with no waiting at all)")


def check_max_shots(args) -> None:
    if args.max_shots < 0:
        raise checks.UsageError(f"--max-shots must be 0 or more, not {args.max_shots}")


def check_countdown(args) -> None:
    if not (0 <= args.countdown <= MAX_COUNTDOWN):
        raise checks.UsageError(f"--countdown must be from 0 to {MAX_COUNTDOWN:g} seconds, not "
                                f"{args.countdown:g}")


def check_casino(name: str) -> str:
    shown = _safe.shown(name)
    if not name.strip():
        raise checks.UsageError("--casino must name the casino, not be empty")
    try:
        name.encode("utf-8")
    except UnicodeEncodeError:
        # bytes the locale could not decode: the record and the report, which
        # are UTF-8, could not hold the name at the end of the run
        typed = name.encode("utf-8", "surrogateescape").decode("utf-8", "backslashreplace")
        raise checks.UsageError(f"--casino '{_safe.shown(typed)}' is not UTF-8 text") from None
    if len(name) > MAX_CASINO_NAME:
        raise checks.UsageError(f"--casino must be at most {MAX_CASINO_NAME} characters, "
                                f"not {len(name)}")
    try:
        _mailer.check_header_value("casino", name)
    except _mailer.HeaderError:
        raise checks.UsageError(f"--casino '{shown}' holds control characters or line "
                                f"breaks") from None
    return name


def check_recipient(text: str) -> str:
    """The plain address of the recipient, typed bare or as 'Name <address>'."""
    shown = _safe.shown(text)
    try:
        _mailer.check_header_value("recipient", text)
        addresses = getaddresses([text])
        if len(addresses) != 1:
            raise _mailer.HeaderError("one recipient")
        return _mailer.check_address("recipient", addresses[0][1])
    except _mailer.HeaderError:
        raise checks.UsageError(f"the recipient '{shown}' is not an e-mail address (for "
                                f"example p@example.com or 'Player <p@example.com>'); set "
                                f"--to-addr or BORVANE_TO") from None


def check_outbox(path: Path) -> Path:
    """The outbox must be a folder that can take reports, or one that can be made."""
    try:
        return _mailer.check_outbox(path)
    except _mailer.OutboxError as exc:
        raise checks.UsageError(f"{exc} (--outbox or BORVANE_OUTBOX)") from None


def check_database(path: Path) -> Path:
    """The records database must open, be a database and take a write.
    A database that does not exist yet is made at the first save."""
    path = Path(path).expanduser()
    if not path.exists() and not path.is_symlink():
        return checks.check_new_file("the records database", path)
    try:
        _records.Records(path).check()
    except _records.RecordsError as exc:
        raise checks.UsageError(f"{exc} (--db or BORVANE_DB)") from None
    return path


def check_page_dir(path: Path) -> Path:
    """The host page's folder must be a folder that takes the page, or one
    that can be made."""
    folder = Path(path).expanduser()
    where = _safe.shown(folder)
    if folder.exists():
        if not folder.is_dir():
            raise checks.UsageError(f"--page-dir {where} is a file, not a folder")
        if not os.access(folder, os.W_OK | os.X_OK):
            raise checks.UsageError(f"--page-dir {where} is not writable")
        if (folder / "index.html").is_dir():
            raise checks.UsageError(f"--page-dir {where} holds a folder index.html where the "
                                    f"host page goes")
        if (folder / "index.html").is_symlink():
            # the page would be unpacked and patched wherever the link points
            raise checks.UsageError(f"--page-dir {where} holds a link index.html where the "
                                    f"host page goes")
        return folder
    why = _settings.why_it_cannot_be_made(Path(os.path.abspath(folder)))
    if why:
        raise checks.UsageError(f"--page-dir {where} {why}")
    return folder


def uses_page(args) -> bool:
    return not (args.no_browser or args.no_click)


def takes_pictures(args) -> bool:
    """Pictures of the table are taken on the private screen, with the page."""
    return uses_page(args) and args.display is None


def check_pictures(png: Path, db: Path) -> None:
    """The screenshots' folder and the GIF beside the balance picture."""
    folder, gif = _capture.paths(png)
    checks.check_new_folder("the table screenshots' folder", folder)
    checks.check_database_outside("the table screenshots' folder", folder, db)
    checks.check_new_file("the table animation", gif)
    checks.check_not_the_database("the table animation", gif, db)


def check_browser(args) -> None:
    if uses_page(args) and _tablepage.find_browser() is None:
        raise checks.UsageError("the table page needs Chromium, which is not installed "
                                "(Debian: apt-get install chromium, or run scripts/setup); "
                                "--no-browser plays without the page")


def _checked(args, env) -> dict:
    """Every setting of the run, checked; nothing is made or clicked yet."""
    checks.check_limits(args)
    check_amounts(args)
    check_browser(args)
    checks.check_unit_fits_chips(args.currency, args.base_unit)
    check_speed(args)
    check_countdown(args)
    check_max_shots(args)
    check_casino(args.casino)
    plan = dict(
        to_addr=check_recipient(args.to_addr or env.to_addr or options.DEFAULTS["to_addr"]),
        outbox=check_outbox(args.outbox or env.outbox),
        db=check_database(args.db or env.db_path),
        png=checks.check_new_file("--png", args.png or env.graph_png or (
            env.data_home / "graphs" / f"Tessaro-{datetime.now():%Y%m%d-%H%M%S}.png")),
        page_dir=check_page_dir(args.page_dir or env.data_home / "page"))
    checks.check_not_the_database("--png", plan["png"], plan["db"])
    if takes_pictures(args):
        check_pictures(plan["png"], plan["db"])
    return plan


# ----- the screen ----------------------------------------------------------------

def count_down(display: str, seconds: float) -> None:
    print(f"playing on YOUR display {_safe.shown(display)}: the strategy will move and "
          f"click the pointer there.", flush=True)
    if seconds <= 0:
        return
    print(f"starting in {seconds:g} s; press Ctrl-C to stop ...", end="", flush=True)
    for left in range(math.ceil(seconds), 0, -1):
        print(f" {left}", end="", flush=True)
        time.sleep(seconds - (left - 1) if left == math.ceil(seconds) else 1)
    print(" go", flush=True)


def _screen(args) -> bool:
    """Makes the screen ready; True when it is a private one."""
    if args.display is None:
        screen = checks.private_screen()
        print(f"playing on a private virtual screen {screen.display} "
              f"({screen.size[0]}x{screen.size[1]}); your own screen and pointer are left "
              f"alone (--display NAME plays on a real one)", flush=True)
        if args.hold:
            print("--hold ignored: the graph window would be on the private screen, where "
                  "nobody can see it; the balance picture is saved as a PNG instead",
                  flush=True)
        return True
    if not _xscreen.display_opens(args.display):
        raise checks.UsageError(f"--display {_safe.shown(args.display)} cannot be opened; "
                                f"{_xscreen.HOW_TO_GET_ONE}")
    os.environ["DISPLAY"] = args.display
    try:
        count_down(args.display, args.countdown)
    except KeyboardInterrupt as stop:
        print("\nstopped before anything was clicked", file=sys.stderr)
        raise _errors.Stopped(_stops.status(stop)) from None
    return False


def install_strategy_page(folder: Path) -> Path:
    """Unpacks the host page into `folder`, as a frozen host unpacks its files
    (and names the folder in sys._MEIPASS), then imports the installer, which
    adds the strategy's option to that page. Returns the page's path."""
    page = folder / "index.html"
    try:
        folder.mkdir(parents=True, exist_ok=True)
        _unpack_page(page)
    except OSError as exc:
        raise checks.Failed(f"the host page {_safe.shown(page)} could not be unpacked: "
                            f"{_safe.shown(exc.strerror or exc)}") from None
    sys._MEIPASS = str(folder)
    try:
        import Merovel  # noqa: F401  (importing it is what patches the page)
    finally:
        del sys._MEIPASS
    return page


def _unpack_page(page: Path) -> None:
    """The host page, made where none is yet; never through a link (made
    exclusively, not followed), and never a half one."""
    try:
        fd = os.open(page, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o666)
    except FileExistsError:
        if not stat.S_ISREG(os.lstat(page).st_mode):
            raise checks.Failed(f"the host page {_safe.shown(page)} is not a file (a link or "
                                f"another kind of file lies there)") from None
        return     # unpacked by an earlier run (the installer adds its option once)
    try:
        with os.fdopen(fd, "wb") as out:
            out.write(HOST_PAGE.read_bytes())
    except BaseException:
        os.unlink(page)
        raise


def _configure_services(args, table, plan, private) -> tuple:
    # the services are imported once the screen is ready: the pointer library
    # that Borvane clicks with connects to the display when it loads
    import Borvane  # noqa: PLC0415  (see above: after the screen)
    import Quorlin  # noqa: PLC0415

    # a database or outbox the services refuse is a SettingsError: a usage error
    Borvane.configure(table=table, db_path=plan["db"], outbox=plan["outbox"],
                      click_real=not args.no_click)
    Quorlin.configure(reset=True, png_path=plan["png"], headless=True if private else None,
                      hold=False if private else args.hold)
    # the table draws from a generator of its own, seeded when it is made;
    # the strategy draws from the global one (the first number on "Instant
    # Roulette"), which nothing else of the run draws from
    options.seed(args)
    # the close-out's files open whatever took the process's descriptors meanwhile
    Borvane.reserve_descriptors()
    return Borvane, Quorlin


def _show_table(args, table, borvane, plan, private):
    """The table page on the play screen, once the browser has drawn it
    over the whole screen; None without a page.  With a private screen it
    takes the run's pictures too (its ``recorder``)."""
    if not uses_page(args):
        return None
    page = _tablepage.TablePage(os.environ["DISPLAY"], borvane.screen_size())
    try:
        page.show(table, round(args.balance, 2))
        borvane.configure(page=page)
    except BaseException:
        page.close()
        raise
    if private:
        page.take_pictures(plan["png"], args.max_shots)
    print(f"table page: shown full-screen by Chromium on {_safe.shown(page.display)} "
          f"({page.screen[0]}x{page.screen[1]}); the table takes only the clicks the page "
          f"receives", flush=True)
    return page


def _close_table(page, borvane) -> None:
    """Ends the browser, then writes the run's animation (the pictures are
    kept whatever ended the run)."""
    if page is None:
        return
    borvane.configure(page=None)
    page.close()
    recorder = page.recorder
    if recorder is None:
        return
    if recorder.shots:
        print(f"table screenshots: {len(recorder.shots)} ({recorder.shots_note()}) in "
              f"{_safe.shown(recorder.folder)}")
    gif = recorder.finish()
    if gif is not None:
        print(f"table animation: {_safe.shown(gif)}")


def _print_live_odds(args, table_max) -> None:
    try:
        odds = live_odds(args, table_max, seconds=_odds.PLAY_SAMPLE_SECONDS)
        lines = _odds.live_lines(odds, args.currency, table_max)
        lines.append(_sessions.risk_line(odds, args.balance, args.goal, args.currency))
    except _odds.OddsError as exc:   # the odds are an aside: the run goes on without them
        lines = [f"live odds of this run: not computed ({_safe.shown(exc)})"]
    print("\n".join(lines), flush=True)


# ----- the run -------------------------------------------------------------------

def run(args, host) -> int:
    env = host.settings
    plan = _checked(args, env)
    private = _screen(args)
    tessaro = checks.import_strategy()
    clk = _clock.VirtualClock() if args.virtual_clock else _clock.PacedClock(args.speed)
    # the table runs on the strategy's own clock, so that a second of the
    # strategy's waits is a second of the table's at every pace
    table = live_table(args, seed=args.seed, clock=clk)
    borvane, quorlin = _configure_services(args, table, plan, private)
    host_page = install_strategy_page(plan["page_dir"])
    options = host_page.read_text().count(STRATEGY_OPTION)
    print(f"host page: {_safe.shown(host_page)} (strategy options in it: {options})")
    try:
        page = _show_table(args, table, borvane, plan, private)
    except (_tablepage.PageError, _tablepage.NoBrowser) as exc:
        raise checks.Failed(f"the table page could not be shown: {_safe.shown(exc)}") from None
    try:
        return _play(args, plan, tessaro, clk, table, borvane, quorlin, page)
    finally:
        _close_table(page, borvane)


def _play(args, plan, tessaro, clk, table, borvane, quorlin, page) -> int:
    tessaro.time = clk
    initial = round(args.balance, 2)
    _session.begin(currency=args.currency, goal=round(args.goal, 2),
                   max_loss=round(args.max_loss, 2),
                   simulated_time=args.virtual_clock or args.speed != 1,
                   clock_note="virtual clock" if args.virtual_clock else
                   (f"speed {args.speed:g}" if args.speed != 1 else None))
    print(f"playing {args.table!r} at '{_safe.shown(args.casino)}': {args.currency} base "
          f"unit {money(args.base_unit)}, balance {money(initial)}, goal "
          f"{money(args.goal)}, loss limit {money(args.max_loss)}"
          + options.seed_note(args)
          + ("" if args.virtual_clock else f", speed {args.speed:g}"), flush=True)
    _session.current().stop_reason = play_summary.stop_words(args, table, tessaro, initial)
    _print_live_odds(args, table.maximum())
    _progress.SpinPrinter(table, initial, args.currency,
                          largest=_progress.largest_balance(initial, args.goal))
    game = play_summary.Game(args=args, table=table, borvane=borvane, quorlin=quorlin,
                             tessaro=tessaro, initial=initial, clock=clk,
                             view=borvane.table_view())
    try:
        tessaro.Tessaro_Strategy(args.casino, args.table, args.currency, args.base_unit,
                                 args.balance, args.goal, args.max_loss, 1, plan["to_addr"],
                                 options.DEFAULTS["version"], args.live_stats)
    except KeyboardInterrupt as stop:   # Ctrl-C, a kill or a closed terminal
        play_summary.interrupted(game, _stops.words(stop))
        return _stops.status(stop)
    except BrokenPipeError:
        play_summary.interrupted(game, "the output was closed", quiet=True)
        raise
    except _tablepage.PageError as exc:   # the page is gone: no traceback, one line
        play_summary.interrupted(game, _safe.shown(exc))
        return _errors.FAILED
    except OSError as exc:   # the machine's fault (no descriptor, no space): one line
        play_summary.interrupted(game, f"the run ended with {type(exc).__name__}: "
                                       f"{_safe.shown(exc)}")
        return _errors.FAILED
    except Exception as exc:
        # a fault of the strategy or the host: its trace is for whoever fixes
        # it, and the bets it settled are kept as for any run stopped midway
        traceback.print_exc()
        play_summary.interrupted(game, f"the run ended with {type(exc).__name__}: "
                                       f"{_safe.shown(exc)}")
        return _errors.FAILED
    return play_summary.report(game)
