"""The host's command line."""

import argparse
import os
import subprocess
import sys
import types

import pytest

import Borvane
from host import cli, odds
from host.commands import checks, options, play, play_summary
from host.table import simtable

_real_private = checks.private_screen

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


@pytest.fixture(autouse=True)
def screen_of_the_tests(monkeypatch):
    """In this process `play` clicks on the tests' own screen: a private one
    per run is tested in child processes (test_screen.py)."""
    monkeypatch.setattr(checks, "private_screen", lambda: types.SimpleNamespace(
        display=os.environ.get("DISPLAY", ":0"), size=(1366, 768, 24)))


@pytest.mark.parametrize("args", [["--help"], ["play", "--help"], ["percentage", "--help"],
                                  ["optimal", "--help"], ["odds", "--help"]])
def test_help_from_the_repository_root(args):
    out = subprocess.run([sys.executable, "-m", "host", *args], cwd=REPO,
                         capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout.startswith("usage: python -m host")


def _every_parser():
    top = cli.parser()
    (commands,) = [a for a in top._actions if isinstance(a, argparse._SubParsersAction)]
    return top, commands.choices


def test_every_command_says_what_it_is_and_every_option_has_help():
    top, commands = _every_parser()
    assert set(commands) == {"play", "percentage", "optimal", "odds", "map", "sessions",
                             "sweep", "history"}
    for name, command in commands.items():
        assert command.description, name
        for action in command._actions:
            assert action.help and action.help != argparse.SUPPRESS, (name, action.dest)


@pytest.mark.parametrize("command", ["play", "odds", "optimal"])
def test_the_help_of_a_table_command_lists_the_nine_tables(command):
    text = " ".join(_every_parser()[1][command].format_help().split())
    for name in simtable.TABLE_MAXIMUM:
        assert name in text, name


def test_play_help_names_the_settings_a_user_changes():
    out = subprocess.run([sys.executable, "-m", "host", "play", "--help"], cwd=REPO,
                         capture_output=True, text=True, timeout=60).stdout
    for option in ("--table", "--casino", "--currency", "--base-unit", "--balance", "--goal",
                   "--max-loss", "--seed", "--speed", "--live-stats", "--no-live-stats",
                   "--to-addr"):
        assert option in out


def _untouchable_strategy():
    """A strategy module whose every callable fails the test when called."""
    mod = types.ModuleType("Tessaro")

    def called(*args):
        raise AssertionError("the strategy was called after a refused setting")

    for name in ("Tessaro_Strategy", "Tessaro_Percentage", "Tessaro_Optimal_Base_Unit"):
        setattr(mod, name, called)
    return mod


def _exit_code(argv):
    try:
        return cli.main(argv)
    except SystemExit as stop:
        return stop.code


@pytest.mark.parametrize("argv,env,message", [
    (["play", "--table", "Foo"], {}, "unknown table: 'Foo'"),
    (["play", "--balance", "lots"], {}, "not a number: 'lots'"),
    (["play", "--goal", "inf"], {}, "not a finite number"),
    (["optimal", "--currency", "XYZ"], {}, "unknown currency 'XYZ'; choose one of: USD"),
    (["play", "--currency", "JPY", "--base-unit", "0.5"], {},
     "--base-unit 0.5 cannot be made from the JPY chips (10, 50, 100"),
    (["play", "--base-unit", "0.5", "--currency", "JPY"], {},
     "--base-unit 0.5 cannot be made from the JPY chips (10, 50, 100"),
    (["play", "--base-unit", "0"], {}, "--base-unit must be an amount above 0, not 0"),
    (["play", "--base-unit", "-1"], {}, "--base-unit must be an amount above 0, not -1"),
    (["play", "--balance", "0"], {}, "--balance must be an amount above 0, not 0"),
    (["play", "--max-loss", "150"], {}, "--max-loss must be at most the balance (100)"),
    # amounts are kept to two decimals: these played as 0.00 and were "Won" at once
    *[(argv, {}, f"--{name} must be an amount above 0, not 0.004, which is 0.00 to two "
                 f"decimals") for argv, name in [
        (["play", "--goal", "0.004"], "goal"), (["play", "--max-loss", "0.004"], "max-loss"),
        (["play", "--balance", "0.004"], "balance"), (["odds", "--goal", "0.004"], "goal"),
        (["percentage", "--base-unit", "0.004"], "base-unit"),
        (["map", "--balance", "0.004"], "balance")]],
    # past SQLite's integers: the run played and then its record was lost
    (["play", "--balance", "9" * 23], {},
     f"--balance must be at most 10,000,000,000,000, not {'9' * 23}"),
    (["play", "--goal", "2e13"], {}, "--goal must be at most 10,000,000,000,000, not 2e+13"),
    (["percentage", "--base-unit", "-1"], {}, "--base-unit must be an amount above 0"),
    (["percentage", "--goal", "-10"], {}, "--goal must be an amount above 0, not -10"),
    (["optimal", "--balance", "-5"], {}, "--balance must be an amount above 0, not -5"),
    (["play", "--speed", "0"], {}, "--speed must be a number above 0"),
    (["odds", "--table", "Foo"], {}, "unknown table: 'Foo'"),
    (["odds", "--base-unit", "0"], {}, "--base-unit must be an amount above 0, not 0"),
    (["odds", "--currency", "JPY", "--base-unit", "0.5"], {},
     "--base-unit 0.5 cannot be made from the JPY chips (10, 50, 100"),
    (["odds", "--max-loss", "150"], {}, "--max-loss must be at most the balance (100)"),
    (["odds"], {"QUORLIN_HEADLESS": "maybe"}, "QUORLIN_HEADLESS must be a flag"),
    (["play"], {"BORVANE_SMTP_PORT": "abc"},
     "BORVANE_SMTP_PORT must be a port number from 1 to 65535, not 'abc'"),
    (["play"], {"QUORLIN_HEADLESS": "maybe"}, "QUORLIN_HEADLESS must be a flag"),
    (["play", "--display", ":987"], {}, "--display :987 cannot be opened"),
    (["play", "--speed", "1e9"], {}, "--speed must be at most 100, not 1e+09: the host cannot "
                                     "keep a faster pace"),
    # a spin would wait longer than the clock can count (it crashed mid-run)
    (["play", "--speed", "1e-300"], {}, "--speed must be at least 0.01, not 1e-300"),
    (["play", "--countdown", "nan"], {}, "argument --countdown: not a finite number: 'nan'"),
    (["play", "--countdown", "inf"], {}, "argument --countdown: not a finite number: 'inf'"),
    (["play", "--countdown", "1e17"], {}, "--countdown must be from 0 to 3600 seconds, not 1e+17"),
    (["play", "--countdown", "-1"], {}, "--countdown must be from 0 to 3600 seconds, not -1"),
    (["play", "--max-shots", "-1"], {}, "--max-shots must be 0 or more, not -1"),
    (["play", "--to-addr", "notanemail"], {},
     "the recipient 'notanemail' is not an e-mail address (for example p@example.com or "
     "'Player <p@example.com>')"),
    (["play", "--to-addr", "a@example.com, b@example.com"], {}, "is not an e-mail address"),
    (["play"], {"BORVANE_TO": "Player <not an address>"}, "the recipient 'Player <not an "
                                                          "address>' is not an e-mail address"),
    (["play", "--casino", " "], {}, "--casino must name the casino, not be empty"),
    (["play", "--casino", "Sim\x1b]0;owned\x07"], {},
     "--casino 'Sim\\x1b]0;owned\\x07' holds control characters or line breaks"),
    (["play", "--casino", "C" * 101], {}, "--casino must be at most 100 characters, not 101"),
    # bytes that are no UTF-8, as a Latin-1 terminal types them: the record could not be saved
    (["play", "--casino", "Caf\udce9"], {}, "--casino 'Caf\\xe9' is not UTF-8 text"),
    (["percentage"], {"DISPLAY": ":987"},
     "no display could be opened: DISPLAY names ':987', which does not answer"),
    (["optimal"], {"DISPLAY": "", "PATH": ""},
     "no display could be opened: no private virtual screen (Xvfb is not installed"),
])
def test_a_users_mistake_is_one_error_line_before_anything_runs(
        monkeypatch, capsys, tmp_path, argv, env, message):
    monkeypatch.setitem(sys.modules, "Tessaro", _untouchable_strategy())
    for name, value in env.items():
        monkeypatch.setenv(name, value)
    if env.get("DISPLAY") == "":   # a bare terminal: the private screen is tried
        monkeypatch.delenv("DISPLAY")
        monkeypatch.setattr(checks, "private_screen", _real_private)
    code = _exit_code(argv + ["--db", str(tmp_path / "r.db")] if argv[0] == "play" else argv)
    captured = capsys.readouterr()
    assert code == 2
    (line,) = captured.err.splitlines()
    assert line.startswith("error: ") and message in line, line
    assert "Traceback" not in captured.out
    assert not (tmp_path / "r.db").exists()


@pytest.fixture
def paths(tmp_path):
    """A file, a folder, a named pipe and a file that is not a database, by name."""
    (tmp_path / "file").write_text("not a folder")
    (tmp_path / "folder").mkdir()
    os.mkfifo(tmp_path / "fifo")
    (tmp_path / "text.db").write_text("no database, just text " * 100)
    # where play's table pictures go for --png {pics}/b.png, and a host page folder
    (tmp_path / "pics").mkdir()
    (tmp_path / "pics" / "b-table").write_text("a file where the screenshots' folder goes")
    os.mkfifo(tmp_path / "pics" / "c-table.gif")
    (tmp_path / "pics" / "d-table").symlink_to(tmp_path / "folder")
    (tmp_path / "linked").mkdir()
    (tmp_path / "linked" / "index.html").symlink_to(tmp_path / "made-through-the-link.html")
    return tmp_path


@pytest.mark.parametrize("options,message", [
    (["--outbox", "{file}"], "the outbox {file} is a file, not a folder"),
    (["--outbox", "{file}/reports"], "the outbox {file}/reports lies under {file}, which is a "
                                     "file"),
    (["--db", "{folder}"], "the records database {folder} is a folder, not a file"),
    (["--db", "{text.db}"], "the records database {text.db} is not a records database"),
    (["--db", "{file}/r.db"], "the records database {file}/r.db lies under {file}, which is a "
                              "file"),
    (["--png", "{folder}"], "--png {folder} is a folder, not a file"),
    (["--png", "{file}/g.png"], "--png {file}/g.png lies under {file}, which is a file"),
    # the picture replaced whatever was there, a pipe or a device alike
    (["--png", "{fifo}"], "--png {fifo} is not a regular file"),
    (["--png", "{r.db}"], "--png {r.db} is the records database, not a picture"),
    (["--page-dir", "{file}"], "--page-dir {file} is a file, not a folder"),
    (["--page-dir", "{file}/page"], "--page-dir {file}/page lies under {file}, which is a file"),
    # the page was unpacked where the link pointed, and patched there
    (["--page-dir", "{linked}"], "--page-dir {linked} holds a link index.html where the host "
                                 "page goes"),
    # the table's pictures beside the balance picture, checked with it
    (["--png", "{folder}/b.png", "--db", "{folder}/b-table.gif"],
     "the table animation {folder}/b-table.gif is the records database, not a picture"),
    (["--png", "{folder}/b.png", "--db", "{folder}/b-table/bet-001.png"],
     "the table screenshots' folder {folder}/b-table holds the records database"),
    (["--png", "{pics}/b.png"], "the table screenshots' folder {pics}/b-table is not a folder"),
    (["--png", "{pics}/c.png"], "the table animation {pics}/c-table.gif is not a regular file"),
    (["--png", "{pics}/d.png"], "the table screenshots' folder {pics}/d-table is a link, not a "
                                "folder"),
])
def test_a_path_the_run_cannot_use_is_one_error_line_before_anything_runs(
        monkeypatch, capsys, paths, options, message):
    monkeypatch.setitem(sys.modules, "Tessaro", _untouchable_strategy())
    names = {"{file}": paths / "file", "{folder}": paths / "folder", "{fifo}": paths / "fifo",
             "{text.db}": paths / "text.db", "{r.db}": paths / "r.db", "{pics}": paths / "pics",
             "{linked}": paths / "linked"}

    def filled(text):
        for key, path in names.items():
            text = text.replace(key, str(path))
        return text

    before = sorted(p.name for p in paths.iterdir())
    code = _exit_code(["play", "--db", str(paths / "r.db"), "--outbox", str(paths / "out"),
                       "--page-dir", str(paths / "page"), *map(filled, options)])
    captured = capsys.readouterr()
    assert code == 2
    (line,) = captured.err.splitlines()
    assert line.startswith("error: ") and filled(message) in line, line
    assert sorted(p.name for p in paths.iterdir()) == before      # nothing made


def test_the_host_page_is_never_unpacked_through_a_link(tmp_path):
    # a link planted after the checks, before the page is unpacked
    (tmp_path / "page").mkdir()
    (tmp_path / "page" / "index.html").symlink_to(tmp_path / "elsewhere.html")
    with pytest.raises(checks.Failed, match=r"the host page .*/page/index.html is not a file"):
        play.install_strategy_page(tmp_path / "page")
    assert not (tmp_path / "elsewhere.html").exists()


@pytest.mark.skipif(not os.environ.get("DISPLAY"), reason="needs an X display")
def test_a_level_the_processor_cannot_run_is_named_as_such():
    from support import child_env
    out = subprocess.run([sys.executable, "-m", "host", "percentage"], cwd=REPO,
                         env=child_env(TESSARO_SIMD="sse9"), capture_output=True, text=True,
                         timeout=60)
    assert out.returncode == 2
    assert out.stderr.splitlines() == [
        "error: TESSARO_SIMD=sse9: not a level this processor runs (portable, sse2, avx2, "
        "avx512); unset TESSARO_SIMD or set it to one of those levels"]


@pytest.mark.parametrize("text,value", [("100", 100), ("0.5", 0.5), ("-3", -3), ("1e2", 100.0)])
def test_amounts_keep_the_type_typed(text, value):
    parsed = options.number(text)
    assert parsed == value and type(parsed) is type(value)


@pytest.mark.parametrize("argv,unit", [
    (["play"], 0.5),
    (["play", "--currency", "EUR"], 0.5),
    (["play", "--currency", "BRL"], 0.5),
    (["play", "--currency", "JPY"], 10),          # the yen's table offers no 0.5
    (["odds", "--currency", "INR"], 10),
    (["map", "--currency", "jpy"], 10),
    (["play", "--currency", "JPY", "--base-unit", "100"], 100),
    (["play", "--base-unit", "100", "--currency", "JPY"], 100),   # typed first, it stands
    (["percentage"], 0.5),
])
def test_the_base_unit_by_default_is_one_the_currencys_table_offers(argv, unit):
    assert cli.parser().parse_args(argv).base_unit == unit


def test_a_yen_run_needs_no_base_unit_typed(capsys):
    assert cli.main(["odds", "--currency", "JPY", "--balance", "10000", "--goal", "1000",
                     "--max-loss", "5000"]) == 0
    assert capsys.readouterr().out.startswith("'Roulette': JPY base unit 10.00, balance "
                                              "10,000.00")


@pytest.mark.parametrize("share,low,high", [
    (0.5, 0.4691, 0.5309),
    (0.0, 0.0, 0.00383),
    (1.0, 0.99617, 1.0),
    (0.537, 0.5060, 0.5677),
])
def test_wilson_interval_for_a_thousand_runs(share, low, high):
    lo, hi = odds.wilson_interval(share, 1000)
    assert lo == pytest.approx(low, abs=1e-4) and hi == pytest.approx(high, abs=1e-4)


def _fake_strategy(skew_cents=0, broken_after=None):
    """A stand-in strategy module: a few passes on "tier" with the host's
    services, settling by the table's own layout, then the records and report
    (or, `broken_after` passes, an error of its own)."""
    mod = types.ModuleType("Tessaro")
    mod.time = None

    def Tessaro_Strategy(casino, table, currency, base_unit, initial_balance, goal,
                         max_loss, number, to_addr, version, liveStats):
        balance = round(initial_balance * 100)
        spins, balances = [], []
        while Borvane.is_light(casino, table):
            pass
        for spin in range(4):
            if spin == broken_after:
                raise RuntimeError("the strategy lost its place")
            assert Borvane.can_I_bet(casino, table)
            spins.append(spin)
            balances.append(balance / 100)
            for chip, count in Borvane.find_best_combination(
                    casino, table, currency, base_unit, version).items():
                Borvane.click_at_base_unit(casino, table, currency, chip, 0, 0, version)
                for _ in range(count):
                    Borvane.click_at(1082.0, 666.0)
            balance -= 6 * round(base_unit * 100)
            mod.time.sleep(1)
            assert Borvane.bet_time_closed(casino, table) and Borvane.can_I_bet(casino, table)
            won = simtable.call_bet_return("tier", Borvane.result_check(casino, table, 1))
            balance += won * round(base_unit * 100)
        final = (balance + skew_cents) / 100
        Borvane.save_balance(spins)
        Borvane.save_balance(balances)
        Borvane.save_data(["16/12/2026", casino, "Tessaro", base_unit, initial_balance, goal,
                           final, "Tied", Borvane.format_time(12)])
        Borvane.send_email(casino, table, to_addr, "Tied", currency, base_unit,
                           initial_balance, final, goal, "00:00:12", "Tessaro",
                           from_addr="support@example.org")

    mod.Tessaro_Strategy = Tessaro_Strategy
    return mod


@pytest.mark.parametrize("skew,code,verdict", [
    (0, 0, "ledger and books agree"),
    (1, 1, "error: the strategy's books (130.01) disagree with the table's ledger (100.00 +30.00 "
           "= 130.00): the run is not the Tied it is labelled"),
])
def test_play_reports_outcome_places_and_ledger_check(
        tmp_path, monkeypatch, capsys, skew, code, verdict):
    monkeypatch.setitem(sys.modules, "Tessaro", _fake_strategy(skew))
    db, outbox, png = tmp_path / "r.sqlite3", tmp_path / "mail", tmp_path / "g.png"
    rc = cli.main(["play", "--virtual-clock", "--no-click", "--seed", "3", "--base-unit", "1",
                   "--db", str(db), "--outbox", str(outbox), "--png", str(png),
                   "--no-live-stats"])
    captured = capsys.readouterr()
    out = captured.out
    assert rc == code
    assert "outcome: Tied" in out
    assert f"records: run 1 in {db}" in out
    (eml,) = outbox.glob("*.eml")
    assert f"report: written to {eml}" in out
    assert verdict in (captured.err if code else out)
    assert Borvane.table().last_spin == 4


def test_play_reports_a_run_that_ended_with_an_error(monkeypatch, capsys, tmp_path):
    mod = types.ModuleType("Tessaro")

    def Tessaro_Strategy(*args):
        raise NotImplementedError("Tessaro_Strategy")

    mod.Tessaro_Strategy = Tessaro_Strategy
    monkeypatch.setitem(sys.modules, "Tessaro", mod)
    assert cli.main(["play", "--virtual-clock", "--no-click"]) == 1
    assert "error: the run ended with NotImplementedError" in capsys.readouterr().err


def test_a_run_broken_off_by_an_error_keeps_its_settled_bets(monkeypatch, capsys, tmp_path):
    from host.books import records

    monkeypatch.setitem(sys.modules, "Tessaro", _fake_strategy(broken_after=2))
    db = tmp_path / "r.db"
    assert cli.main(["play", "--virtual-clock", "--no-click", "--seed", "3", "--base-unit", "1",
                     "--db", str(db), "--outbox", str(tmp_path / "mail"),
                     "--page-dir", str(tmp_path / "page"), "--no-live-stats"]) == 1
    last = capsys.readouterr().err.splitlines()[-1]
    assert last.startswith("error: the run ended with RuntimeError: the strategy lost its place: "
                           "the run stopped after 2 settled bets, recorded as an interrupted "
                           "run 1 (balance "), last
    (run,) = records.Records(db).runs()
    assert run["outcome"] == "Interrupted" and len(run["balances"]) == 3


def test_analysis_commands_print_the_modules_answers(monkeypatch, capsys, tmp_path):
    mod = types.ModuleType("Tessaro")
    calls = []
    mod.Tessaro_Percentage = lambda *a: calls.append(a) or 53.7
    mod.Tessaro_Optimal_Base_Unit = lambda *a: calls.append(a) or (0.2, 61.4)
    monkeypatch.setitem(sys.modules, "Tessaro", mod)
    assert cli.main(["percentage", "--base-unit", "0.5", "--balance", "200"]) == 0
    assert cli.main(["optimal", "--table", "Live88 Roulette 1", "--currency", "EUR",
                     "--png", str(tmp_path / "o.png")]) == 0
    out = capsys.readouterr().out.splitlines()
    assert out[1] == ("offline success, the module's estimate: 53.7%  (Wilson 95% interval "
                      "50.60% .. 56.77%, n=1000)")
    assert any(x.startswith("the module's estimate: base unit 0.2 EUR (61.4% estimated")
               for x in out)
    assert calls == [(0.5, 200, 10, 50, "player", True),
                     ("Sim Casino", "Live88 Roulette 1", "EUR", 100, 10, 50, "player")]


def test_play_installs_the_strategy_into_its_page_once(tmp_path):
    from support import run_python
    code = f"""
        import pathlib
        from host.commands import play
        page = play.install_strategy_page(pathlib.Path({str(tmp_path)!r}))
        print(page.read_text().count(play.STRATEGY_OPTION))
    """
    counts = [run_python(code).stdout.split() for _ in range(2)]
    assert counts == [["1"], ["1"]]
    assert (tmp_path / "index.html").read_text().startswith("<!DOCTYPE html>")


@pytest.mark.parametrize("typed", ["p@example.com", "Player <p@example.com>",
                                   '"Player, the" <p@example.com>'])
def test_the_recipient_may_be_typed_with_a_display_name(tmp_path, monkeypatch, capsys, typed):
    import email
    from email import policy

    monkeypatch.setitem(sys.modules, "Tessaro", _fake_strategy())
    outbox = tmp_path / "mail"
    assert cli.main(["play", "--virtual-clock", "--no-click", "--seed", "3", "--base-unit", "1",
                     "--db", str(tmp_path / "r.db"), "--outbox", str(outbox),
                     "--page-dir", str(tmp_path / "page"), "--no-live-stats",
                     "--to-addr", typed]) == 0
    (eml,) = outbox.glob("*.eml")
    msg = email.message_from_bytes(eml.read_bytes(), policy=policy.default)
    assert msg["To"] == "p@example.com"


def _error_cases():
    from host import odds, settings
    from host.books import mailer, records
    from host.screen import xscreen
    from host.table.page import NoBrowser, PageError, PageGone

    return [(checks.UsageError, 2), (settings.SettingsError, 2), (records.RecordsError, 2),
            (mailer.OutboxError, 2), (mailer.HeaderError, 2), (odds.OddsError, 2),
            (checks.Failed, 1), (PageError, 1), (PageGone, 1), (NoBrowser, 1),
            (xscreen.NoDisplay, 1)]


@pytest.mark.parametrize("error,status", _error_cases(), ids=lambda c: getattr(c, "__name__", c))
def test_every_error_of_the_host_ends_a_command_with_its_one_line_and_status(
        monkeypatch, capsys, error, status):
    from host.commands import history

    def fails(args, host):
        raise error("the \x1b[2Jthing could not be had")

    monkeypatch.setattr(history, "run", fails)
    assert cli.main(["history"]) == status
    captured = capsys.readouterr()
    assert captured.err.splitlines() == ["error: the \\x1b[2Jthing could not be had"]


def test_a_stop_whose_lines_are_printed_ends_with_its_status_and_no_more(monkeypatch, capsys):
    from host.commands import history

    def stops(args, host):
        print("stopped before anything was clicked", file=sys.stderr)
        raise play_summary.Stopped(cli.TERMINATED)

    monkeypatch.setattr(history, "run", stops)
    assert cli.main(["history"]) == cli.TERMINATED
    assert capsys.readouterr().err == "stopped before anything was clicked\n"


def _imported(path):
    import ast

    tree = ast.parse(path.read_text())
    for node in ast.walk(tree):
        if isinstance(node, ast.ImportFrom) and node.module:
            yield node.module
            yield from (f"{node.module}.{a.name}" for a in node.names)
        elif isinstance(node, ast.Import):
            yield from (a.name for a in node.names)


@pytest.mark.parametrize("command", ["play", "percentage", "optimal", "odds", "map", "sessions",
                                     "sweep", "history"])
def test_a_command_imports_no_other_command(command):
    """What commands share lives beside them (options, checks) or in the
    host's parts, never in another command, whose changes would break it."""
    import pathlib

    from host import commands

    others = {c.NAME for c in commands.COMMANDS} - {command}
    folder = pathlib.Path(commands.__file__).parent
    own = {command} | ({"play_summary"} if command == "play" else set())
    for name in own:
        used = {m.split(".")[2] for m in _imported(folder / f"{name}.py")
                if m.startswith("host.commands.")}
        assert not used & others, (name, used & others)
