"""The player's questions at the front door: the live best base unit in
`optimal`, the risk of one run in `odds` and `play`, a series of runs from a
bankroll in `sessions`, and the setting `percentage` estimated, each checked
against an independent computation."""

import os
import sys
import types

import numpy
import pytest

# the odds tests' stand-in strategy, and their fixture that needs no display
from test_odds import _estimating, no_display_needed  # noqa: F401

from host import cli
from host import odds as host_odds
from host.commands import checks
from host.odds import sessions
from host.table import simtable

tessaro_odds = pytest.importorskip("tessaro_odds")


def _png_size(path):
    from PIL import Image  # noqa: E402  (only the picture tests read PNGs)
    with Image.open(path) as image:
        return image.format, image.size


# ----- the live answer of optimal -------------------------------------------------------

def _optimal(monkeypatch, capsys, tmp_path, *extra):
    monkeypatch.setitem(sys.modules, "Tessaro", _estimating(optimal=(0.1, 78.6)))
    live_png = tmp_path / "live.png"
    assert cli.main(["optimal", "--png", str(tmp_path / "o.png"), "--live-png",
                     str(live_png), *extra]) == 0
    out = capsys.readouterr().out.splitlines()
    start = out.index("live model, every table and base unit, the best first:") + 2
    rows = [line.split() for line in out[start:] if line[:4].strip().isdigit() or
            line.startswith("   -")]
    return out, rows, live_png


def _row(words):
    """(rank, table, unit, chance) of a line of the live table."""
    i = next(k for k in range(2, len(words)) if words[k].endswith("%"))
    return words[0], " ".join(words[1:i - 1]), words[i - 1], words[i]


@pytest.mark.parametrize("tables", [[], ["--tables", "Roulette", "Instant Roulette",
                                         "Live88 Roulette 1"]])
def test_optimal_ranks_the_offer_by_the_live_odds_of_single_odds_calls(
        monkeypatch, capsys, tmp_path, tables):
    out, rows, live_png = _optimal(monkeypatch, capsys, tmp_path, *tables)
    names = tables[1:] or ["Roulette"]
    units = simtable.base_units("USD")
    assert len(rows) == len(names) * len(units)
    seen = {}
    for words in rows:
        _, table, unit, chance = _row(words)
        seen[table, unit] = float(chance.rstrip("%"))
    for name in names:
        table_max = simtable.TABLE_MAXIMUM[name]
        for unit in units:
            won = tessaro_odds.live(name, unit, 100, 10, 50, table_max).labels["Won"]
            assert seen[name, str(unit)] == pytest.approx(100 * won, abs=0.005)
    chances = [float(_row(w)[3].rstrip("%")) for w in rows]
    assert chances == sorted(chances, reverse=True)
    # the figures a player compares: 0.1 plays 71.83%, the live best 0.2 plays 73.91%
    assert seen["Roulette", "0.1"] == 71.83 and seen["Roulette", "0.2"] == 73.91
    answer = next(x for x in out if x.startswith("live model, optimal base unit: "))
    assert answer.startswith("live model, optimal base unit: 0.2 USD at ")
    assert "(73.91% live chance to win, expected result " in answer
    # the offline answer is still the first line, and says its model
    assert out[0] == "exact optimal base unit: 0.1 USD (78.6437% exact offline success)"
    assert "offline model, every candidate:" in out
    assert out[-1].startswith("offline success chart: ")
    assert out[-2] == f"live chance-to-win chart: {live_png}"
    assert _png_size(live_png) == ("PNG", (900, 525))


def test_a_setting_over_the_exact_budget_is_marked_in_the_ranking(monkeypatch, capsys,
                                                                  tmp_path):
    real = host_odds.answer

    def budgeted(table, unit, *rest, **options):
        if unit == 0.1:
            raise host_odds.OddsError("this setting's runs reach about 95,947,155 states, "
                                      "more than 50,000,000 states; its odds are not solved")
        return real(table, unit, *rest, **options)

    monkeypatch.setattr(host_odds, "answer", budgeted)
    out, rows, _ = _optimal(monkeypatch, capsys, tmp_path)
    marked = [line for line in out if "over the exact budget" in line]
    assert len(marked) == 1 and marked[0].split()[:3] == ["-", "Roulette", "0.1"]
    assert rows[-1][:3] == ["-", "Roulette", "0.1"]   # ranked after every solved unit
    assert any(x.startswith("live model, optimal base unit: 0.2 USD") for x in out)


# ----- the risk of one run -------------------------------------------------------------

def _risk_by_hand(name, unit, balance, goal, max_loss, table_max):
    odds = tessaro_odds.live(name, unit, balance, goal, max_loss, table_max)
    fb = odds.final_balances
    won = {b: p for b, p in fb.items() if b >= balance + goal - 1e-9}
    lost = {b: p for b, p in fb.items() if b < balance + goal - 1e-9}
    mean = sum(b * p for b, p in fb.items())
    return (mean - balance, sum(b * p for b, p in won.items()) / sum(won.values()),
            sum(b * p for b, p in lost.items()) / sum(lost.values()))


@pytest.mark.parametrize("argv,setting", [
    ([], ("Roulette", 0.5, 100, 10, 50, 500)),
    (["--base-unit", "1", "--balance", "200", "--goal", "20", "--max-loss", "200"],
     ("Roulette", 1, 200, 20, 200, 500)),
])
def test_odds_prints_what_a_run_risks_to_win_what(capsys, argv, setting):
    assert cli.main(["odds", *argv]) == 0
    (line,) = [x for x in capsys.readouterr().out.splitlines() if "expected result" in x]
    expected, won, lost = _risk_by_hand(*setting)
    balance = setting[2]
    assert line == (f"  expected result of a run {expected:+,.2f} USD: a won run ends on "
                    f"{won:,.2f} on average ({won - balance:+,.2f}), a lost run on "
                    f"{lost:,.2f} ({lost - balance:+,.2f}); {balance - lost:,.2f} risked to "
                    f"win {won - balance:,.2f}")


def test_the_risk_at_the_defaults_reads_as_the_player_checks_it(capsys):
    assert cli.main(["odds"]) == 0
    out = capsys.readouterr().out
    assert ("expected result of a run -1.02 USD: a won run ends on 113.73 on average "
            "(+13.73), a lost run on 61.98 (-38.02)") in out


def test_play_prints_the_risk_of_the_run_before_it_starts(monkeypatch, capsys, tmp_path):
    from test_cli import _fake_strategy  # noqa: E402  (the suite's stand-in strategy)
    monkeypatch.setattr(checks, "private_screen", lambda: types.SimpleNamespace(
        display=os.environ.get("DISPLAY", ":0"), size=(1366, 768, 24)))
    monkeypatch.setitem(sys.modules, "Tessaro", _fake_strategy())
    cli.main(["play", "--virtual-clock", "--no-click", "--no-live-stats",
              "--db", str(tmp_path / "r.db"), "--outbox", str(tmp_path / "mail"),
              "--page-dir", str(tmp_path / "page")])
    out = capsys.readouterr().out.splitlines()
    start = out.index(next(x for x in out if x.startswith("playing 'Roulette' at ")))
    risk = out.index(next(x for x in out if x.startswith("  expected result of a run ")))
    outcome = out.index(next(x for x in out if x.startswith("outcome: ")))
    assert start < risk < outcome
    assert out[risk].startswith("  expected result of a run -1.02 USD: a won run ends on 113.73")


# ----- percentage ---------------------------------------------------------------------

@pytest.mark.parametrize("argv,line", [
    (["--base-unit", "0.5"], "offline model: base unit 0.50, balance 100.00, goal 10.00, "
                             "loss limit 50.00"),
    (["--base-unit", "0.2", "--balance", "1000", "--goal", "25", "--max-loss", "300"],
     "offline model: base unit 0.20, balance 1,000.00, goal 25.00, loss limit 300.00"),
])
def test_percentage_states_the_setting_it_estimated(monkeypatch, capsys, argv, line):
    monkeypatch.setitem(sys.modules, "Tessaro", _estimating(percentage=70.0))
    assert cli.main(["percentage", *argv]) == 0
    assert capsys.readouterr().out.splitlines()[0] == line


# ----- a series of runs ---------------------------------------------------------------

def test_a_series_of_two_even_runs_is_worked_by_hand():
    # each run ends on 150 or 50 from a balance of 100: from 150, one loss
    # leaves 100 (still a run), two leave 50 (ruin)
    s = sessions.series({150.0: 0.5, 50.0: 0.5}, 100, 150, 3)
    assert s.ruin_by == pytest.approx([0.0, 0.25, 0.25])
    assert dict(zip(s.values, s.after)) == pytest.approx(
        {5000: 0.25, 10000: 0.25, 20000: 0.375, 30000: 0.125})
    assert s.grows_by == pytest.approx([0.5, 0.25, 0.5])
    assert s.expected_by[-1] == pytest.approx(0.25 * 5000 + 0.25 * 10000 + 0.375 * 20000
                                              + 0.125 * 30000)


def _simulated(final_balances, balance, bankroll, runs, n, seed):
    """n series played by drawing each run's final balance: the same rules,
    no convolution."""
    rng = numpy.random.default_rng(seed)
    ends = numpy.array(list(final_balances))
    probabilities = numpy.array(list(final_balances.values()))
    draws = rng.choice(ends - balance, size=(n, runs), p=probabilities / probabilities.sum())
    money = numpy.full(n, float(bankroll))
    ruined, grown = [], []
    for k in range(runs):
        playing = money >= balance - 1e-9
        money = numpy.where(playing, money + draws[:, k], money)
        ruined.append(numpy.mean(money < balance - 1e-9))
        grown.append(numpy.mean(money > bankroll + 1e-9))
    return numpy.array(ruined), numpy.array(grown), money


@pytest.mark.parametrize("setting,bankroll,runs", [
    (("Roulette", 0.5, 100, 10, 50, 500), 200, 12),
    (("Instant Roulette", 1, 100, 20, 80, 250), 150, 8),
])
def test_a_series_agrees_with_a_simulation_of_the_same_rules(setting, bankroll, runs):
    odds = tessaro_odds.live(*setting)
    balance = setting[2]
    s = sessions.series(odds.final_balances, balance, bankroll, runs)
    n = 40_000
    ruined, grown, money = _simulated(odds.final_balances, balance, bankroll, runs, n, 7)
    for exact, share in [*zip(s.ruin_by, ruined), *zip(s.grows_by, grown)]:
        assert abs(share - exact) <= 5 * max(numpy.sqrt(exact * (1 - exact) / n), 1 / n)
    spread = money.std() / numpy.sqrt(n)
    assert abs(money.mean() - s.expected_by[-1] / 100) <= 5 * spread
    assert s.ruin_by[-1] > 0.01   # ruin is really tested
    assert sum(s.after) == pytest.approx(1.0)


def test_sessions_prints_the_series_and_draws_it(capsys, tmp_path):
    png = tmp_path / "s.png"
    assert cli.main(["sessions", "--bankroll", "200", "--sessions", "12", "--png",
                     str(png)]) == 0
    out = capsys.readouterr().out.splitlines()
    odds = tessaro_odds.live("Roulette", 0.5, 100, 10, 50, 500)
    s = sessions.series(odds.final_balances, 100, 200, 12)
    rows = {int(line.split()[0]): line.split()[1:3] for line in out
            if line[:9].strip().isdigit()}
    assert sorted(rows) == list(range(1, 13))
    for k, (ruin, grown) in rows.items():
        assert ruin == f"{100 * s.ruin_by[k - 1]:.2f}%"
        assert grown == f"{100 * s.grows_by[k - 1]:.2f}%"
    assert out[-1] == f"series chart: {png}"
    assert _png_size(png) == ("PNG", (900, 525))


@pytest.mark.parametrize("argv,message", [
    (["--bankroll", "50"], "--bankroll must be at least the balance (100), not 50: it could "
                           "not start one run"),
    (["--sessions", "0"], "--sessions must be from 1 to 10,000, not 0"),
    (["--bankroll", "-1"], "--bankroll must be an amount above 0, not -1"),
])
def test_a_series_that_cannot_start_is_one_error_line(capsys, argv, message):
    assert cli.main(["sessions", *argv]) == 2
    captured = capsys.readouterr()
    (line,) = captured.err.splitlines()
    assert line == f"error: {message}" and captured.out == ""


def test_a_series_is_the_same_either_way_it_is_convolved(monkeypatch):
    odds = tessaro_odds.live("Roulette", 0.5, 100, 10, 50, 500)
    found = []
    for costs in [(0, 1), (1, 0)]:    # term by term, then by the Fourier transform
        monkeypatch.setattr(sessions, "_costs", lambda n, w, c=costs: c)
        found.append(sessions.series(odds.final_balances, 100, 250, 15))
    direct, fourier = found
    assert fourier.ruin_by == pytest.approx(direct.ruin_by, abs=1e-12)
    assert fourier.grows_by == pytest.approx(direct.grows_by, abs=1e-12)
    # the transform's rounding hides the far tail's tiniest chances, nothing more
    both = dict.fromkeys(direct.values + fourier.values, 0.0)
    assert {**both, **dict(zip(fourier.values, fourier.after))} == pytest.approx(
        {**both, **dict(zip(direct.values, direct.after))}, abs=1e-12)
    assert direct.ruin_by[-1] > 0.01


def test_a_series_too_long_to_convolve_is_one_error_line(capsys):
    assert cli.main(["sessions", "--sessions", "5000"]) == 2
    (line,) = capsys.readouterr().err.splitlines()
    assert line.startswith("error: 5000 runs of this setting from this bankroll are too many "
                           "to convolve exactly here (")
