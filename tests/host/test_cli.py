"""The host's command line."""

import os
import subprocess
import sys
import types

import pytest

import Borvane
from host import cli
from host import simtable

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


@pytest.mark.parametrize("args", [["--help"], ["play", "--help"], ["percentage", "--help"],
                                  ["optimal", "--help"]])
def test_help_from_the_repository_root(args):
    out = subprocess.run([sys.executable, "-m", "host", *args], cwd=REPO,
                         capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout.startswith("usage: python -m host")


def test_play_help_names_the_settings_a_user_changes():
    out = subprocess.run([sys.executable, "-m", "host", "play", "--help"], cwd=REPO,
                         capture_output=True, text=True, timeout=60).stdout
    for option in ("--table", "--casino", "--currency", "--base-unit", "--balance", "--goal",
                   "--max-loss", "--seed", "--speed", "--live-stats", "--no-live-stats",
                   "--to-addr"):
        assert option in out


@pytest.mark.parametrize("argv,message", [
    (["play", "--table", "Foo"], "unknown table: 'Foo'"),
    (["play", "--balance", "lots"], "not a number: 'lots'"),
    (["play", "--goal", "inf"], "not a finite number"),
])
def test_bad_settings_are_refused_before_playing(capsys, argv, message):
    with pytest.raises(SystemExit) as stop:
        cli.main(argv)
    assert stop.value.code == 2
    assert message in capsys.readouterr().err


@pytest.mark.parametrize("text,value", [("100", 100), ("0.5", 0.5), ("-3", -3), ("1e2", 100.0)])
def test_amounts_keep_the_type_typed(text, value):
    parsed = cli.number(text)
    assert parsed == value and type(parsed) is type(value)


@pytest.mark.parametrize("share,low,high", [
    (0.5, 0.4691, 0.5309),
    (0.0, 0.0, 0.00383),
    (1.0, 0.99617, 1.0),
    (0.537, 0.5060, 0.5677),
])
def test_wilson_interval_for_a_thousand_runs(share, low, high):
    lo, hi = cli.wilson_interval(share, 1000)
    assert lo == pytest.approx(low, abs=1e-4) and hi == pytest.approx(high, abs=1e-4)


def _fake_strategy(skew_cents=0):
    """A stand-in strategy module: a few passes on "tier" with the host's
    services, settling by the table's own layout, then the records and report."""
    mod = types.ModuleType("Tessaro")
    mod.time = None

    def Tessaro_Strategy(casino, table, currency, base_unit, initial_balance, goal,
                         max_loss, number, to_addr, version, liveStats):
        balance = round(initial_balance * 100)
        spins, balances = [], []
        while Borvane.is_light(casino, table):
            pass
        for spin in range(4):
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


@pytest.mark.parametrize("skew,code,verdict", [(0, 0, "agree"), (1, 1, "DISAGREE")])
def test_play_reports_outcome_places_and_ledger_check(
        tmp_path, monkeypatch, capsys, skew, code, verdict):
    monkeypatch.setitem(sys.modules, "Tessaro", _fake_strategy(skew))
    db, outbox, png = tmp_path / "r.sqlite3", tmp_path / "mail", tmp_path / "g.png"
    rc = cli.main(["play", "--virtual-clock", "--no-click", "--seed", "3", "--base-unit", "1",
                   "--db", str(db), "--outbox", str(outbox), "--png", str(png),
                   "--no-live-stats"])
    out = capsys.readouterr().out
    assert rc == code
    assert "outcome: Tied" in out
    assert f"records: run 1 in {db}" in out
    (eml,) = outbox.glob("*.eml")
    assert f"report: written to {eml}" in out
    assert f"ledger and books {verdict}" in out
    assert Borvane.table().last_spin == 4


def test_play_reports_a_run_that_ended_with_an_error(monkeypatch, capsys, tmp_path):
    mod = types.ModuleType("Tessaro")

    def Tessaro_Strategy(*args):
        raise NotImplementedError("Tessaro_Strategy")

    mod.Tessaro_Strategy = Tessaro_Strategy
    monkeypatch.setitem(sys.modules, "Tessaro", mod)
    assert cli.main(["play", "--virtual-clock", "--no-click"]) == 1
    assert "error: the run ended with NotImplementedError" in capsys.readouterr().err


def test_analysis_commands_print_the_modules_answers(monkeypatch, capsys):
    mod = types.ModuleType("Tessaro")
    calls = []
    mod.Tessaro_Percentage = lambda *a: calls.append(a) or 53.7
    mod.Tessaro_Optimal_Base_Unit = lambda *a: calls.append(a) or (0.2, 61.4)
    monkeypatch.setitem(sys.modules, "Tessaro", mod)
    assert cli.main(["percentage", "--base-unit", "0.5", "--balance", "200"]) == 0
    assert cli.main(["optimal", "--table", "Live88 Roulette 1", "--currency", "EUR"]) == 0
    out = capsys.readouterr().out.splitlines()
    assert out == ["success: 53.7%  (Wilson 95% interval 50.60% .. 56.77%, n=1000)",
                   "optimal base unit: 0.2 (61.4% success)"]
    assert calls == [(0.5, 200, 10, 50, "player", True),
                     ("Sim Casino", "Live88 Roulette 1", "EUR", 100, 10, 50, "player")]


def test_play_installs_the_strategy_into_its_page_once(tmp_path):
    from support import run_python
    code = f"""
        import pathlib
        from host import cli
        page = cli.install_strategy_page(pathlib.Path({str(tmp_path)!r}))
        print(page.read_text().count(cli.STRATEGY_OPTION))
    """
    counts = [run_python(code).stdout.split() for _ in range(2)]
    assert counts == [["1"], ["1"]]
    assert (tmp_path / "index.html").read_text().startswith("<!DOCTYPE html>")
