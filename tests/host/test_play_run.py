"""What `python -m host play` tells a user about a live run of the strategy:
a line a settled bet, why the run stopped, one count of bets, the kind of
time, and what the records keep."""

import os
import re
import types

import pytest

import Borvane
from host import cli
from host.commands import checks, options, play_summary
from host.show import progress

pytestmark = pytest.mark.skipif(not os.environ.get("DISPLAY"), reason="needs an X display")


@pytest.fixture
def play(play_command):
    def run(*options):
        code, out, err = play_command("--virtual-clock", "--no-click", "--no-live-stats", *options)
        assert code == 0, out
        return out
    return run


def _field(lines, prefix):
    (line,) = [x for x in lines if x.startswith(prefix)]
    return line


@pytest.mark.parametrize("options,outcome,reason", [
    (["--seed", "3"], "Won",
     "stopped because the goal was reached: the balance 111.00 is at least the start 100.00 "
     "plus the goal 10.00"),
    (["--seed", "1", "--currency", "EUR"], "Lost",
     "stopped because the next stake (36.00) would take the balance (66.50) below the loss "
     "margin (50.00: the start less the loss limit)"),
    (["--base-unit", "1", "--max-loss", "5"], "Tied",
     "stopped because the next stake (9.00) would take the balance (100.00) below the loss "
     "margin (95.00: the start less the loss limit)"),
])
def test_the_run_says_why_it_stopped(play, options, outcome, reason):
    lines = play(*options)
    assert _field(lines, "outcome: ").startswith(f"outcome: {outcome} after ")
    assert _field(lines, "stopped because ") == reason


def test_a_line_a_settled_bet_and_one_count_of_bets(play, tmp_path):
    lines = play("--seed", "1", "--currency", "EUR")
    header = lines.index(progress.HEADER + "  (EUR)")
    rows = [x for x in lines[header + 1:] if re.match(r"^ +\d+  ", x)]
    outcome = _field(lines, "outcome: ")
    bets = int(re.search(r"after (\d+) settled bets", outcome).group(1))
    assert [int(r.split()[0]) for r in rows] == list(range(1, bets + 1))
    assert {len(r) for r in rows} == {len(progress.HEADER)}     # aligned columns
    assert all(r.split()[2] in ("tier", "orphelins", "voisins") for r in rows)
    assert {r.split()[4] for r in rows} == {"won", "lost"}
    assert all(float(r.split()[5]) == (-1 if r.split()[4] == "lost" else 1) * abs(
        float(r.split()[5])) for r in rows)          # the net of the stake, signed
    assert rows[-1].split()[-1] == "66.50" and "final balance 66.50 EUR" in outcome
    run = Borvane.records_db().last_run()
    assert run["spins"][-1] == bets and len(run["balances"]) == bets + 1


@pytest.mark.parametrize("options", [
    ["--seed", "1"],
    ["--seed", "1", "--currency", "JPY", "--base-unit", "1000", "--balance", "1000000",
     "--goal", "100000", "--max-loss", "500000"],
], ids=["USD-100", "JPY-1000000"])
def test_the_bet_lines_keep_their_columns_at_any_amount(play, options):
    lines = play(*options)
    (header,) = [x for x in lines if x.startswith(" bet  number")]
    rows = _bets(lines)
    # every column ends where its heading ends (the net's starts where it starts)
    ends = [m.end() for m in re.finditer(r"stake|balance", header)]
    net = header.index("result, net")
    assert rows and {len(r) for r in rows} == {len(header) - len("  (JPY)")}
    assert all(r[end - 1] != " " and r[end:end + 1] in ("", " ") for r in rows for end in ends)
    assert all(r[net:net + 4] in ("won ", "lost") for r in rows)


def test_simulated_time_is_labelled_and_the_record_names_table_and_currency(play):
    lines = play("--seed", "3", "--table", "Instant Roulette", "--currency", "GBP")
    assert re.fullmatch(r"time: \d\d:\d\d:\d\d simulated \(virtual clock\): table time, "
                        r"with no real waiting \(the run took [\d.]+ s\)", _field(lines, "time: "))
    run = Borvane.records_db().last_run()
    assert (run["table_name"], run["currency"]) == ("Instant Roulette", "GBP")
    assert run["opened_at"] <= run["completed_at"]


@pytest.mark.parametrize("final,stake,unit,words", [
    (112, 6, 1, "the goal was reached"),
    (110, 6, 1, "the goal was reached"),                         # equality stops it
    (55.5, 6, 1, "the next stake (6.00) would take the balance (55.50) below the loss "
                 "margin (50.00"),
    (56, 6, 1, "the strategy ended the run"),                    # equality plays on
    (90, 6, 501, "the next unit (501.00 a position) passes the table maximum (500.00)"),
])
def test_stop_reasons_follow_the_tests_that_end_the_loop(final, stake, unit, words):
    assert words in play_summary.stop_reason(final, 100, 10, 50, stake, unit, 500)


@pytest.mark.parametrize("label,kind,profit,note", [
    ("Tied", "table maximum", -2170, "Tied: the strategy's label for a run stopped at the table "
                                     "maximum; profit -2,170.00"),
    ("Tied", "loss margin", 0, "Tied: the strategy's label for a run stopped at the loss margin "
                               "before any bet was placed; profit +0.00"),
    ("Table Limit", "table maximum", 12.5, "Table Limit: the strategy's label for a run stopped "
                                           "at the table maximum; profit +12.50"),
    ("Won", "goal", 11.5, None),
    ("Lost", "loss margin", -33.5, None),
])
def test_a_label_that_is_no_plain_win_or_loss_is_explained_with_the_profit(
        label, kind, profit, note):
    assert play_summary.label_note(label, kind, profit) == note


def test_a_run_with_no_bet_explains_its_tied_label(play):
    lines = play("--base-unit", "1", "--max-loss", "5")
    assert ("Tied: the strategy's label for a run stopped at the loss margin before any bet "
            "was placed; profit +0.00") in lines


def test_the_same_seed_gives_the_same_estimate(monkeypatch, capsys, tmp_path):
    pytest.importorskip("Tessaro")
    monkeypatch.setattr(checks, "need_display", lambda: None)
    answers = []
    for _ in range(2):
        assert cli.main(["percentage", "--seed", "12", "--base-unit", "1"]) == 0
        assert cli.main(["optimal", "--seed", "12", "--png", str(tmp_path / "o.png")]) == 0
        answers.append(capsys.readouterr().out)
    assert answers[0] == answers[1] and "seed 12" in answers[0]


def test_no_fitting_unit_is_said(monkeypatch, capsys):
    pytest.importorskip("Tessaro")
    monkeypatch.setattr(checks, "need_display", lambda: None)
    assert cli.main(["optimal", "--balance", "0.05", "--max-loss", "0.05"]) == 0
    out = capsys.readouterr().out
    assert "the module's estimate: base unit 0.1 USD (0.0% estimated offline success" in out
    assert "no base unit fits: each of the table's units (0.1, 0.2" in out


class _Stream:
    def __init__(self, tty):
        self.tty, self.text = tty, ""

    def isatty(self):
        return self.tty

    def write(self, text):
        self.text += text

    def flush(self):
        pass


@pytest.mark.parametrize("tty", [False, True], ids=["pipe", "terminal"])
def test_progress_lines_are_plain_unless_on_a_terminal(tty):
    from host.table import simtable

    table = types.SimpleNamespace(on_settle=[])
    stream = _Stream(tty)
    printer = progress.SpinPrinter(table, 100, "USD", stream=stream)
    won = simtable.SpinRecord(1, result=24, staked=300, paid=900,
                              bets=[{"section": "tier"}])
    lost = simtable.SpinRecord(2, result=0, staked=300, bets=[{"section": "tier"}])
    for record in (won, simtable.SpinRecord(3, result=5), lost):   # spin 3: no bet
        table.on_settle[0](record)
    assert printer.bets == 2 and printer.balance_cents == 10300
    assert ("\x1b[" in stream.text) is tty
    if not tty:
        assert stream.text.splitlines() == [
            progress.HEADER + "  (USD)",
            "   1      24  tier            3.00  won  +6.00           106.00",
            "   2       0  tier            3.00  lost -3.00           103.00"]


def _bets(lines):
    return [x for x in lines if re.match(r"^ +\d+  ", x)]


@pytest.mark.parametrize("table", options.TABLE_NAMES)
def test_one_seed_is_one_run_on_every_table(play, table):
    import random
    runs = []
    for before in (1, 2):
        # the global generator as two separate invocations of play find it
        random.seed(before)
        runs.append(_bets(play("--seed", "4", "--table", table)))
    assert runs[0] and runs[0] == runs[1]
