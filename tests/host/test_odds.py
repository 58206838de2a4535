"""The exact odds at the host's front door: percentage and optimal beside the
strategy's estimates, the odds command, the odds that play prints first, and
the simulated table's live runs against the live odds."""

import math
import os
import random
import re
import sys
import types

import pytest

import Borvane
from host import cli
from host import odds as host_odds
from host.commands import checks
from host.table import simtable

tessaro_odds = pytest.importorskip("tessaro_odds")


def _estimating(percentage=None, optimal=None):
    """A strategy module whose estimates are fixed answers."""
    mod = types.ModuleType("Tessaro")
    mod.Tessaro_Percentage = lambda *a: percentage
    mod.Tessaro_Optimal_Base_Unit = lambda *a: optimal
    return mod


@pytest.fixture(autouse=True)
def no_display_needed(monkeypatch):
    monkeypatch.setattr(checks, "need_display", lambda: None)


# ----- the band of a 1000-run estimate ------------------------------------------------

@pytest.mark.parametrize("p,band", [
    (0.0, (0.0, 0.0)),          # a setting that never succeeds: only 0% is in it
    (1.0, (100.0, 100.0)),
    (0.5, (46.9, 53.1)),        # the binomial 2.5% and 97.5% quantiles of 1000 runs
    (0.001, (0.0, 0.3)),        # near 0 the band is lopsided, not p +- 1.96 sd
])
def test_the_band_holds_95_percent_of_thousand_run_estimates(p, band):
    assert host_odds.estimate_band(p) == pytest.approx(band)


# ----- percentage ---------------------------------------------------------------------

@pytest.mark.parametrize("estimate,verdict", [(72.1, "inside"), (69.3, "inside"),
                                              (69.2, "OUTSIDE"), (80.0, "OUTSIDE")])
def test_percentage_sets_the_estimate_beside_the_exact_value(monkeypatch, capsys, estimate,
                                                             verdict):
    monkeypatch.setitem(sys.modules, "Tessaro", _estimating(percentage=estimate))
    assert cli.main(["percentage", "--base-unit", "0.5"]) == 0
    out = capsys.readouterr().out.splitlines()
    exact = tessaro_odds.run(0.5, 100, 10, 50)
    assert out[1].startswith(f"offline success, the module's estimate: {estimate}%  (Wilson "
                             f"95% interval ")
    assert out[2].startswith(f"offline success, exact:              {100 * exact.success:.4f}%"
                             f"  (solved over {exact.states} states")
    assert out[3] == (f"the estimate {estimate}% falls {verdict} the exact value's 95% band "
                      f"69.3% .. 74.9% (where 95% of 1000-run estimates fall)")


# ----- optimal ------------------------------------------------------------------------

def test_optimal_lists_every_candidate_and_draws_the_chart(monkeypatch, capsys, tmp_path):
    # the estimate chose 0.2; the exact odds choose 0.1; 2 and 5 pass the goal of 1
    monkeypatch.setitem(sys.modules, "Tessaro", _estimating(optimal=(0.2, 58.1)))
    png = tmp_path / "charts" / "o.png"
    assert cli.main(["optimal", "--goal", "1", "--max-loss", "3", "--png", str(png)]) == 0
    out = capsys.readouterr().out.splitlines()
    start = out.index(next(x for x in out if x.lstrip().startswith("base unit")))
    rows = [line.split() for line in out[start + 1:start + 7]]
    units = simtable.base_units("USD")
    assert [r[0] for r in rows] == [str(u) for u in units]
    for unit, row in zip(units, rows):
        assert f"{tessaro_odds.percentage(unit, 100, 1, 3):.4f}%" in row
    assert rows[0][-1] == "exact" and rows[1][-2:] == ["58.1%", "estimate"]
    assert [r[1:5] for r in rows[4:]] == [["no,", "above", "the", "goal"]] * 2
    best, pct = tessaro_odds.optimal_base_unit(units, 100, 1, 3)
    assert out[0] == f"exact optimal base unit: {best} USD ({pct:.4f}% exact offline success)"
    assert out[1].startswith("the module's estimate: base unit 0.2 USD (58.1% estimated "
                             "offline success over 1000 runs a candidate)")
    assert out[1].endswith(f"; not the exact choice {best}")
    assert out[-1] == f"offline success chart: {png}"
    from PIL import Image
    with Image.open(png) as image:
        assert image.format == "PNG" and image.size == (900, 525)


# ----- odds and play --------------------------------------------------------------------

@pytest.mark.parametrize("options,name,table_max", [
    ([], "Roulette", 500),
    (["--table", "Instant Roulette", "--base-unit", "0.1"], "Instant Roulette", 250),
    (["--table", "Live88 Roulette 1", "--currency", "BRL", "--base-unit", "2.5",
      "--balance", "500", "--goal", "40", "--max-loss", "400"], "Live88 Roulette 1", 1500),
])
def test_odds_gives_the_live_odds_of_plays_settings(capsys, options, name, table_max):
    assert cli.main(["odds", *options]) == 0
    out = capsys.readouterr().out.splitlines()
    args = cli.parser().parse_args(["odds", *options])
    exact = tessaro_odds.live(name, args.base_unit, args.balance, args.goal, args.max_loss,
                              table_max)
    assert out[1].startswith("live odds of this run (the live strategy as play runs it; ")
    assert f"table maximum {table_max:,.2f} {args.currency} a position" in out[1]
    shown = {line.split()[0] if not line.strip().startswith("Table") else "Table Limit":
             line.split()[-1] for line in out[2:6]}
    assert shown == {k: f"{100 * v:.2f}%" for k, v in exact.labels.items()}
    assert out[6] == (f"  expected spins {exact.expected_spins:.2f}, expected final balance "
                      f"{exact.expected_balance:,.2f} {args.currency}")


def _png_size(path):
    from PIL import Image  # noqa: E402  (only the picture tests read PNGs)
    with Image.open(path) as image:
        return image.format, image.size


def test_odds_draws_the_exact_distribution_of_the_final_balance(capsys, tmp_path):
    png = tmp_path / "final.png"
    assert cli.main(["odds", "--png", str(png)]) == 0
    out = capsys.readouterr().out.splitlines()
    assert out[0].startswith("'Roulette': USD base unit 0.50, balance 100.00")
    assert out[-1] == f"final balance distribution: {png}"
    assert _png_size(png) == ("PNG", (900, 525))


def test_map_solves_every_cell_and_names_the_best_goal_of_each_loss_limit(capsys, tmp_path):
    png = tmp_path / "map.png"
    assert cli.main(["map", "--balance", "100", "--png", str(png)]) == 0
    out = capsys.readouterr().out.splitlines()
    rows = out[3:23]
    assert out[2].split()[:2] == ["loss", "limit"]
    assert len(rows) == 20 and out[-1] == f"chance-to-win map: {png}"
    losses = [float(r.split()[0].replace(",", "")) for r in rows]
    assert losses == [5.0 * k for k in range(1, 21)]
    # the first row's best cell is the exact odds of that setting
    loss, goal, won = rows[0].split()[:3]
    exact = tessaro_odds.live("Roulette", 0.5, 100, float(goal), float(loss), 500)
    assert won == f"{100 * exact.labels['Won']:.2f}%"
    assert _png_size(png) == ("PNG", (1500, 1010))   # room for 400 labels that read


def test_play_prints_the_live_odds_before_it_starts(monkeypatch, capsys, tmp_path):
    from test_cli import _fake_strategy  # noqa: E402  (the suite's stand-in strategy)
    monkeypatch.setattr(checks, "private_screen", lambda: types.SimpleNamespace(
        display=os.environ.get("DISPLAY", ":0"), size=(1366, 768, 24)))
    monkeypatch.setitem(sys.modules, "Tessaro", _fake_strategy())
    cli.main(["play", "--virtual-clock", "--no-click", "--no-live-stats", "--base-unit", "1",
              "--db", str(tmp_path / "r.db"), "--outbox", str(tmp_path / "mail"),
              "--page-dir", str(tmp_path / "page")])
    out = capsys.readouterr().out.splitlines()
    won = tessaro_odds.live("Roulette", 1, 100, 10, 50, 500).labels["Won"]
    start = out.index(next(x for x in out if x.startswith("playing 'Roulette' at ")))
    assert out[start + 1].startswith("live odds of this run (the live strategy as play runs "
                                     "it; exact, solved over ")
    assert out[start + 2].split() == ["Won", f"{100 * won:.2f}%"]
    assert out.index(next(x for x in out if x.startswith("outcome: "))) > start + 6


# ----- past the exact budget: a sampled answer that says so ------------------------------

# Past the exact budget at once (some 10^8 states), with runs of some 24 spins.
PAST_BUDGET = ["--base-unit", "0.1", "--balance", "100000", "--goal", "5", "--max-loss", "50000"]


@pytest.mark.parametrize("share,interval,runs,text", [
    (0.7321, (0.7312, 0.7330), 10**6, "sampled (10^6 runs): 73.21% ± 0.09% (99.9%)"),
    # the farther side of the interval
    (0.5, (0.49, 0.5125), 123_456, "sampled (123,456 runs): 50.00% ± 1.25% (99.9%)"),
    (0.0, (0.0, 0.000108), 10**5, "sampled (10^5 runs): 0.00% ± 0.01% (99.9%)"),
    (1.0, (0.9999, 1.0), 1, "sampled (1 run): 100.00% ± 0.01% (99.9%)"),
])
def test_a_sampled_share_is_written_with_its_runs_reach_and_level(share, interval, runs, text):
    assert host_odds.sampled_text(share, interval, runs, 0.999) == text


_PAST_BUDGET = "live(): this setting's runs reach more than 5000000 states; its odds are not solved"


@pytest.mark.parametrize("kind,message,sampled", [
    ("TooLarge", _PAST_BUDGET, True),
    # the type tells, not the words: another ValueError that reads alike is an error
    ("ValueError", _PAST_BUDGET, False),
    ("ValueError", "live(): a run of this setting can lose more than 70 times in a row without "
                   "ending", False),
])
def test_answer_samples_on_the_modules_refusal_for_the_chains_size_alone(monkeypatch, kind,
                                                                         message, sampled):
    refusal = tessaro_odds.TooLarge if kind == "TooLarge" else ValueError

    def live(*setting):
        raise refusal(message)

    monkeypatch.setattr(tessaro_odds, "live", live)
    if sampled:
        odds = host_odds.answer("Roulette", 0.5, 100, 10, 50, 500, runs=1000)
        assert host_odds.is_sampled(odds) and odds.runs == 1000
    else:
        with pytest.raises(host_odds.OddsError, match=r"^live\(\): "):
            host_odds.answer("Roulette", 0.5, 100, 10, 50, 500, runs=1000)


def test_answer_is_exact_within_the_budget_and_sampled_past_it():
    within = host_odds.answer("Roulette", 0.5, 100, 10, 50, 500)
    assert within == tessaro_odds.live("Roulette", 0.5, 100, 10, 50, 500)
    assert not host_odds.is_sampled(within)
    past = host_odds.answer("Roulette", 0.1, 100_000, 5, 50_000, 500, runs=100_000, seed=4)
    assert host_odds.is_sampled(past) and (past.runs, past.seed) == (100_000, 4)
    assert past == tessaro_odds.live_sampled("Roulette", 0.1, 100_000, 5, 50_000, 500,
                                             runs=100_000, seed=4)


@pytest.mark.parametrize("setting", [
    ("Nope", 0.1, 100_000, 5, 50_000, 500),       # no click points: no sample either
    ("Roulette", 0, 100, 10, 50, 500),            # a run that never ends
])
def test_answer_samples_no_setting_that_live_refuses_for_another_reason(setting):
    with pytest.raises(host_odds.OddsError):
        host_odds.answer(*setting, runs=1000)


def _label_lines(out):
    start = out.index(next(x for x in out if x.startswith("live odds of this run")))
    return out[start], {line.split()[0] if not line.strip().startswith("Table") else "Table Limit":
                        line for line in out[start + 1:start + 5]}


def test_odds_prints_a_sampled_answer_past_the_budget_never_as_exact(capsys, tmp_path):
    png = tmp_path / "final.png"
    assert cli.main(["odds", *PAST_BUDGET, "--runs", "100000", "--png", str(png)]) == 0
    out = capsys.readouterr().out.splitlines()
    head, labels = _label_lines(out)
    sample = tessaro_odds.live_sampled("Roulette", 0.1, 100_000, 5, 50_000, 500, runs=100_000)
    assert head.startswith("live odds of this run (the live strategy as play runs it; sampled "
                           "over 10^5 runs, ")
    assert "exact" not in head.replace("too large to solve exactly", "")
    for label, line in labels.items():
        assert line.endswith(host_odds.sampled_text(sample.labels[label], sample.intervals[label],
                                                    sample.runs, sample.level))
    assert any(line.endswith(f"{sample.expected_balance:,.2f} USD (means of the sampled runs)")
               for line in out)
    assert _png_size(png) == ("PNG", (900, 525))


@pytest.mark.parametrize("option,value", [("--runs", "0"), ("--seconds", "0"),
                                          ("--seconds", "nan")])
def test_odds_refuses_a_sample_it_cannot_take(capsys, option, value):
    assert cli.main(["odds", *PAST_BUDGET, option, value]) == 2
    assert capsys.readouterr().err.startswith(f"error: {option} must be ")


def test_play_prints_sampled_odds_past_the_budget(monkeypatch, capsys, tmp_path):
    from test_cli import _fake_strategy  # noqa: E402  (the suite's stand-in strategy)
    monkeypatch.setattr(checks, "private_screen", lambda: types.SimpleNamespace(
        display=os.environ.get("DISPLAY", ":0"), size=(1366, 768, 24)))
    monkeypatch.setitem(sys.modules, "Tessaro", _fake_strategy())
    monkeypatch.setattr(host_odds, "PLAY_SAMPLE_SECONDS", 0.05)   # the least runs, 10^5
    cli.main(["play", "--virtual-clock", "--no-click", "--no-live-stats", *PAST_BUDGET,
              "--db", str(tmp_path / "r.db"), "--outbox", str(tmp_path / "mail"),
              "--page-dir", str(tmp_path / "page")])
    out = capsys.readouterr().out.splitlines()
    head, labels = _label_lines(out)
    assert "; sampled over " in head and "exact, solved" not in head
    assert all(" sampled (" in line and line.endswith("(99.9%)") for line in labels.values())


# ----- the simulated table against the live odds ----------------------------------------

LIVE_SETTINGS = [
    # table, base unit, balance, goal, loss limit, table maximum (None: the
    # table's own): short runs, ints and floats, a first number drawn by the
    # strategy, and a low maximum that ends some runs at the table limit
    ("Roulette", 1, 100, 10, 50, None),
    ("Instant Roulette", 0.5, 100.0, 7.5, 60, None),
    ("Roulette", 1, 200, 20, 200, 8),
]


@pytest.mark.slow
@pytest.mark.skipif(not os.environ.get("DISPLAY"), reason="needs an X display")
@pytest.mark.parametrize("name,unit,balance,goal,max_loss,max_bet", LIVE_SETTINGS)
def test_live_runs_on_the_simulated_table_agree_with_the_live_odds(
        monkeypatch, vclock, name, unit, balance, goal, max_loss, max_bet):
    tessaro = pytest.importorskip("Tessaro")
    monkeypatch.setattr(tessaro, "time", vclock)
    runs = 400
    state = random.getstate()
    outcomes = {label: 0 for label in host_odds.LABELS}
    try:
        for seed in range(runs):
            table = simtable.SimTable(name, seed=seed, clock=vclock, max_bet=max_bet)
            Borvane.configure(table=table)
            random.seed(seed)    # the strategy's first number on "Instant Roulette"
            tessaro.Tessaro_Strategy("Sim Casino", name, "USD", unit, balance, goal, max_loss,
                                     1, "player@example.com", 1, False)
            assert table.refused == 0 and table.pending_cents() == 0
            outcomes[Borvane.records_db().last_run()["outcome"]] += 1
    finally:
        random.setstate(state)
    exact = tessaro_odds.live(name, unit, balance, goal, max_loss, table.maximum())
    for label, p in exact.labels.items():
        share = outcomes[label] / runs
        se = math.sqrt(p * (1 - p) / runs)
        assert abs(share - p) <= 5 * se, (label, share, p, outcomes)
    assert exact.labels["Won"] * runs >= 5 * math.sqrt(runs)   # "Won" is really tested


def test_a_setting_that_makes_no_bet_is_solved_over_one_state(monkeypatch, capsys):
    """The first bet (9 units) is larger than the loss margin: the chain has one state."""
    monkeypatch.setitem(sys.modules, "Tessaro", _estimating(percentage=0.0))
    assert cli.main(["percentage", "--base-unit", "1", "--max-loss", "5"]) == 0
    assert cli.main(["odds", "--base-unit", "1", "--max-loss", "5"]) == 0
    out = capsys.readouterr().out
    assert "(solved over 1 state; expected spins 0.00)" in out
    assert "exact, solved over 1 state; table maximum 500.00 USD a position" in out
    assert "1 states" not in out


@pytest.mark.parametrize("refusal", [
    None,   # the module's own refusal of a setting far past its budget
    "live(): this setting's runs reach more than 5000000 states; its odds are not solved",
], ids=["counted", "worded"])
def test_a_setting_past_the_budget_is_one_plain_error_line(monkeypatch, capsys, refusal):
    """Where the exact odds alone are asked for, the refusal names no call of
    the module and groups its counts of states."""
    if refusal is not None:
        def refuse(*_args):
            raise ValueError(refusal)
        monkeypatch.setattr(host_odds, "_module", lambda: types.SimpleNamespace(live=refuse))
    with pytest.raises(host_odds.OddsError) as refused:
        host_odds.live("Roulette", 0.1, 100_000, 10_000, 50_000, 500)
    line = str(refused.value)
    assert line.startswith("this setting's runs reach "), line
    assert "():" not in line
    assert re.search(r"\d{1,3}(,\d{3})+ states; its odds are not solved$", line), line
    assert not re.search(r"\d{4}", line), line
