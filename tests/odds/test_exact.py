"""The odds against every draw sequence, enumerated on settings whose runs
end within a few spins: success, mean spins, mean final balance, the law of
the final balance and of the reason the loop stopped, of the offline model
and of a live run, to the last bits; and the law of the end of cyclic
settings against the odds' own means."""
import math
from collections import defaultdict
from fractions import Fraction

import pytest

from odds.brute import AssumedTable, live_model, offline_model, outcomes


def close(value, exact, ulps=4):
    """value is within a few units in the last place of the exact fraction;
    a mean that met an infinite or nan balance is that float itself."""
    if isinstance(exact, float):
        return value == exact or (math.isnan(value) and math.isnan(exact))
    return abs(Fraction(value) - exact) <= ulps * Fraction(math.ulp(float(exact) or 1e-300))


def mean(finals):
    """The mean final balance: exact over finite balances, else as floats
    sum it (an inf stays inf, a nan makes it nan)."""
    if all(math.isfinite(b) for b in finals):
        return sum(Fraction(b) * p for b, p in finals.items())
    return sum(b * float(p) for b, p in finals.items())


OFFLINE_REASONS = {"target": "goal", "floor": "floor", "44th miss": "44th miss"}


def offline_exact(setting):
    success = spins = Fraction(0)
    finals, reasons = defaultdict(Fraction), dict.fromkeys(OFFLINE_REASONS.values(), Fraction(0))
    for weight, drawn, (answer, final, end) in outcomes(lambda draws: simulate(setting, draws)):
        success += weight * (answer == "yes")
        spins += weight * drawn
        finals[final] += weight
        reasons[end] += weight
    return success, spins, mean(finals), finals, reasons


def simulate(setting, draws):
    trace, ends = [], []
    answer = offline_model.simulate(*setting, draws.randint, trace, ends)
    final = trace[-1] if trace else round(setting[1], 2)
    if ends[0] == "no spin":  # the first loop test failed: its floor part, or the goal
        return answer, final, "goal" if answer == "yes" else "floor"
    return answer, final, OFFLINE_REASONS[ends[0]]


def assert_same_law(law, exact):
    """Two laws over the same keys, equal amounts as one key and each of
    the same type (an int balance is not a float one), within a few ulps.
    Runs that end with a nan (each its own key in the run's dict) are one
    key of the law, its last."""
    nans = [p for b, p in exact.items() if b != b]
    if nans:
        *law_items, (last, p) = law.items()
        assert last != last and close(p, sum(nans))
        law = dict(law_items)
        exact = {b: p for b, p in exact.items() if b == b}
    assert sorted(law, key=lambda k: (k, type(k).__name__)) == sorted(exact, key=lambda k: (k, type(k).__name__))
    assert [type(k) for k in law] == [type(next(e for e in exact if e == k)) for k in law]
    for key, p in exact.items():
        assert close(law[key], p), key


OFFLINE = [
    (1, 100, 10, 12),        # two misses end the run; a hit makes the balance a float
    (1, 100, 10, 18),        # three misses
    (0.25, 10, 1, 3.2),      # float amounts
    (0.125, 10, 0.5, 1.6),   # the stake 0.75: its sixth 0.125 rounds to 0.12, a hit credits 4.32
    (0.1, 1.004, 0.05, 0.7),  # amounts rounded before use
    (1, 100, 0, 50),         # the goal is reached before any spin
    (1, 100, 10, 5),         # the first stake is beyond the loss limit: no spin
    (2, 100, 10, 24),        # the floor met exactly still spins
    (1, math.nan, 10, 50),   # no loop test passes a nan balance
    (-math.inf, 100, 10, 50),  # a miss makes the balance inf, a hit inf - inf: nan
]


@pytest.mark.parametrize("setting", OFFLINE)
def test_offline_odds_are_every_draw_sequence_summed(odds, setting):
    success, spins, balance, finals, reasons = offline_exact(setting)
    result = odds.run(*setting)
    assert close(result.success, success)
    assert close(result.expected_spins, spins)
    assert close(result.expected_balance, balance)
    assert_same_law(result.final_balances, finals)
    assert list(result.stop_reasons) == ["goal", "floor", "44th miss"]
    assert_same_law(result.stop_reasons, reasons)
    assert odds.percentage(*setting) == 100 * result.success


def live_exact(tessaro, table, base_unit, initial_balance, goal, max_loss, table_max):
    labels = dict.fromkeys(["Won", "Lost", "Table Limit", "Tied"], Fraction(0))
    reasons = dict.fromkeys(["goal", "loss margin", "table maximum"], Fraction(0))
    finals = defaultdict(Fraction)
    spins = Fraction(0)

    def play(draws):
        t = AssumedTable(draws, table_max, tessaro)
        live_model.tessaro_strategy(t.namespace, "casino", table, "USD", base_unit, initial_balance, goal,
                                    max_loss, 0, "to@example.org", 1, False, sender="from@example.org")
        return t

    for weight, _, t in outcomes(play):
        labels[t.label] += weight
        spins += weight * t.spins
        finals[t.balance] += weight
        reasons[t.stop_reason()] += weight
    return labels, spins, mean(finals), finals, reasons


LIVE = [
    ("Roulette", 1, 100, 5, 12, 1000),            # any win reaches the goal, a loss or two end the run
    ("Instant Roulette", 1, 100, 5, 12, 1000),    # the first number from 1 to 36
    ("Roulette", 1, 100, 1, 15, 1.5),             # a loss, then margins that end most runs
    ("Roulette", 1, 100, 5, 13, 1.9),
    ("Roulette", 1, 100, 5, 100, 0.9),            # the first unit is over the maximum: "Table Limit"
    ("Roulette", 0.15, 10, 0.5, 1.5, 1000),       # float stakes and returns
    ("Roulette", 1, 100, 10, 5, 1000),            # no pass: 9 units pass the margin; the balance is the start: "Tied"
    ("Roulette", 1, math.nan, 10, 50, 1000),      # no loop test passes a nan balance
    ("Roulette", -math.inf, 100, 10, 50, 1000),   # a loss makes the balance inf, a win inf - inf: nan
]


@pytest.mark.parametrize("setting", LIVE)
def test_live_odds_are_every_draw_sequence_summed(odds, tessaro, setting):
    labels, spins, balance, finals, reasons = live_exact(tessaro, *setting)
    result = odds.live(*setting)
    assert set(result.labels) == set(labels)
    for label, exact in labels.items():
        assert close(result.labels[label], exact), label
    assert close(result.expected_spins, spins)
    assert close(result.expected_balance, balance)
    assert_same_law(result.final_balances, finals)
    assert list(result.stop_reasons) == ["goal", "loss margin", "table maximum"]
    assert_same_law(result.stop_reasons, reasons)


@pytest.mark.parametrize("solve, target", [
    (lambda odds: odds.run(1, 100, 10, 50), 110),
    (lambda odds: odds.run(0.07, 100.004, 30, 60), 130.0),
    (lambda odds: odds.run(0, 100, 10, 50), 110),                      # only the 44th miss ends it
    (lambda odds: odds.live("Roulette", 1, 100, 20, 60, 1000), 120),   # cycles of states
    (lambda odds: odds.live("Instant Roulette", 0.5, 50, 10, 40, 3.5), 60.0),
    (lambda odds: odds.live("Roulette", 0.1, 1000, 100, 500, 1000), 1100),  # a cycle of 200,000 states
])
def test_the_law_of_the_end_holds_the_means(odds, solve, target):
    result = solve(odds)
    finals = result.final_balances
    assert list(finals) == sorted(finals) and all(p > 0 for p in finals.values())
    assert math.isclose(math.fsum(finals.values()), 1.0, rel_tol=1e-12)
    assert math.isclose(math.fsum(result.stop_reasons.values()), 1.0, rel_tol=1e-12)
    mean = math.fsum(b * p for b, p in finals.items())
    assert math.isclose(mean, result.expected_balance, rel_tol=1e-12)
    won = math.fsum(p for b, p in finals.items() if b >= target)
    success = result.success if hasattr(result, "success") else result.labels["Won"]
    assert math.isclose(won, success, rel_tol=1e-12, abs_tol=1e-300)
