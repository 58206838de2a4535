"""What `play` reports is what happened at the table: its ledger and the
strategy's books agree at every speed, a seed is one run whatever the clock,
a run reports its own record, and one whose books disagree is not recorded
as its label."""

import os
import sys
import tracemalloc
import types

import pytest
from test_cli import _fake_strategy

import Borvane
import Quorlin
from host import cli
from host.books import records
from host.commands import checks
from host.table import clock

needs_display = pytest.mark.skipif(not os.environ.get("DISPLAY"), reason="needs an X display")


@pytest.fixture
def play(monkeypatch, tmp_path, capsys):
    """`play` in this process, on the tests' own screen; returns (exit status,
    stdout lines, stderr lines, the table played at)."""
    monkeypatch.setattr(checks, "private_screen", lambda: types.SimpleNamespace(
        display=os.environ.get("DISPLAY", ":0"), size=(1366, 768, 24)))
    tessaro = sys.modules.get("Tessaro")
    if tessaro is not None and hasattr(tessaro, "time"):
        monkeypatch.setattr(tessaro, "time", tessaro.time)      # play rebinds it

    def run(*options, db="r.db"):
        try:
            code = cli.main(["play", "--db", str(tmp_path / db), "--outbox",
                             str(tmp_path / "out"), "--page-dir", str(tmp_path / "page"),
                             "--png", str(tmp_path / "g.png"), *options])
        except SystemExit as stop:   # a value the option parser refuses
            code = stop.code
        captured = capsys.readouterr()
        return code, captured.out.splitlines(), captured.err.splitlines(), Borvane.table()
    return run


def _numbers(table):
    return [r.result for r in table.settled()]


@needs_display
@pytest.mark.slow
@pytest.mark.parametrize("speed,seed", [(32, 1), (50, 7), (100, 7)])
def test_at_any_speed_the_books_agree_and_the_seed_is_the_virtual_clocks_run(
        play, speed, seed):
    pytest.importorskip("Tessaro")
    code, out, err, virtual = play("--virtual-clock", "--seed", str(seed))
    assert code == 0, err
    expected = (_numbers(virtual), [x for x in out if x.startswith("outcome: ")])
    code, out, err, paced = play("--speed", str(speed), "--seed", str(seed))
    assert code == 0, err
    assert "ledger and books agree: final balance == initial + table net" in out
    assert paced.refused == 0 and paced.pending_cents() == 0
    assert (_numbers(paced), [x for x in out if x.startswith("outcome: ")]) == expected


def test_the_table_and_the_strategy_share_the_paced_time_line():
    """A paced clock's time moves by exactly what is slept on it, whatever the
    sleeper spends between two sleeps; the real wait is the sleep over the speed."""
    waited = []
    paced = clock.PacedClock(100, wait=waited.append)
    start = paced.time()
    for seconds in (1, 0.01, 15):
        paced.sleep(seconds)
    assert paced.time() - start == pytest.approx(16.01)
    assert waited == pytest.approx([0.01, 0.0001, 0.15])


@pytest.mark.parametrize("speed", ["0", "1e9", "100.5", "nan", "inf", "-5"])
def test_a_speed_the_host_cannot_keep_is_refused_before_the_run(play, monkeypatch, speed):
    monkeypatch.setitem(sys.modules, "Tessaro", _fake_strategy())
    tracemalloc.start()
    try:
        code, out, err, _ = play("--speed", speed)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert code == 2 and len(err) == 1 and err[0].startswith("error: ")
    assert "--speed" in err[0] and not any(x.startswith("outcome") for x in out)
    assert peak < 8 << 20


def _one_run_saved_meanwhile(path):
    """Another run of another process, saved in the same database while this
    run closes."""
    other = records.Records(path)
    other.save_list([0, 1])
    other.save_list([100, 50])
    other.save_record(["17/12/2026", "Other", "Tessaro", 5, 100, 10, 50, "Lost", "00:01:00"])


def test_a_run_reports_its_own_record_when_another_run_saves_meanwhile(
        play, monkeypatch, tmp_path):
    strategy = _fake_strategy()
    real_strategy = strategy.Tessaro_Strategy

    def racing(*args):
        real_strategy(*args)
        _one_run_saved_meanwhile(tmp_path / "r.db")

    strategy.Tessaro_Strategy = racing
    monkeypatch.setitem(sys.modules, "Tessaro", strategy)
    code, out, err, _ = play("--virtual-clock", "--no-click", "--seed", "3", "--base-unit", "1",
                             "--no-live-stats")
    assert code == 0, err
    assert [x for x in out if x.startswith("outcome: ")] == [
        "outcome: Tied after 3 settled bets: final balance 130.00 USD (start 100.00, "
        "profit +30.00)"]
    assert f"records: run 1 in {tmp_path / 'r.db'}" in out


def test_a_run_whose_books_disagree_is_recorded_as_disputed_and_left_out_of_the_totals(
        play, monkeypatch, tmp_path, capsys):
    monkeypatch.setitem(sys.modules, "Tessaro", _fake_strategy(skew_cents=1))
    code, _, err, _ = play("--virtual-clock", "--no-click", "--seed", "3", "--base-unit", "1",
                           "--no-live-stats")
    assert code == 1 and err[-1].endswith("run 1 is recorded as disputed")
    (run,) = records.Records(tmp_path / "r.db").runs()
    assert run["disputed"]
    assert cli.main(["history", "--db", str(tmp_path / "r.db"),
                     "--png", str(tmp_path / "h.png")]) == 0
    out = capsys.readouterr().out.splitlines()
    assert "Tied DISPUTED" in out[1]
    assert out[2] == ("runs 1: won 0, lost 0, disputed 1 (left out of the totals); net profit "
                      "none")


def test_a_dispute_the_database_cannot_take_is_still_said(play, monkeypatch):
    def locked(self, run_id, reason):
        raise records.RecordsError(f"the records database {self.path} is locked by another program")

    monkeypatch.setitem(sys.modules, "Tessaro", _fake_strategy(skew_cents=1))
    monkeypatch.setattr(records.Records, "mark_disputed", locked)
    code, _, err, _ = play("--virtual-clock", "--no-click", "--seed", "3", "--base-unit", "1",
                           "--no-live-stats")
    assert code == 1
    assert "disagree with the table's ledger" in err[-1]
    assert err[-1].endswith("is locked by another program") and \
        "run 1 could not be marked as disputed: the records database " in err[-1], err


# ----- the graph's memory --------------------------------------------------------

def _graph_growth(points):
    """Bytes the graph itself holds at its peak while a run of `points` bets
    feeds it, beyond the run's own two lists."""
    Quorlin.configure(headless=True)
    graph = Quorlin.LiveGraph("Live Stats", "Tessaro", None, 100)
    xs, ys = [0], [100.0]
    tracemalloc.start()
    try:
        for bet in range(1, points + 1):
            xs.append(bet)
            ys.append(100.0 + bet % 7)
            graph.update_graph("Tessaro", xs, ys, 4.5)
            graph.keep_alive()
        lists, _ = tracemalloc.get_traced_memory()
        tracemalloc.reset_peak()
        graph.update_graph("Tessaro", xs, ys, 0)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    del graph
    return lists, peak


def test_the_graph_keeps_no_copy_of_the_lists():
    """The old graph copied both lists at every update: memory grew with the
    square of the run's length (a 43,021-bet run reached 19 GB)."""
    small, _ = _graph_growth(1_000)
    large, peak = _graph_growth(4_000)
    # four times the bets cost about four times the memory (the lists' own
    # items), never sixteen; and the last update adds nothing to hold
    assert large < 4 * small + (256 << 10)
    assert peak - large < 64 << 10
