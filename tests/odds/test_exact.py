"""The odds against every draw sequence, enumerated on settings whose runs
end within a few spins: success, mean spins and mean final balance of the
offline model, and the label odds of a live run, to the last bits."""
import math
from fractions import Fraction

import pytest

from odds.brute import AssumedTable, live_model, offline_model, outcomes


def close(value, exact, ulps=4):
    """value is within a few units in the last place of the exact fraction."""
    return abs(Fraction(value) - exact) <= ulps * Fraction(math.ulp(float(exact) or 1e-300))


def offline_exact(setting):
    success = spins = balance = Fraction(0)
    for weight, drawn, (answer, final) in outcomes(lambda draws: simulate(setting, draws)):
        success += weight * (answer == "yes")
        spins += weight * drawn
        balance += weight * Fraction(final)
    return success, spins, balance


def simulate(setting, draws):
    trace = []
    answer = offline_model.simulate(*setting, draws.randint, trace)
    return answer, trace[-1] if trace else round(setting[1], 2)


OFFLINE = [
    (1, 100, 10, 12),        # two misses end the run; a hit makes the balance a float
    (1, 100, 10, 18),        # three misses
    (0.25, 10, 1, 3.2),      # float amounts
    (0.125, 10, 0.5, 1.6),   # the stake 0.75: its sixth 0.125 rounds to 0.12, a hit credits 4.32
    (0.1, 1.004, 0.05, 0.7),  # amounts rounded before use
    (1, 100, 0, 50),         # the goal is reached before any spin
    (1, 100, 10, 5),         # the first stake is beyond the loss limit: no spin
    (2, 100, 10, 24),        # the floor met exactly still spins
]


@pytest.mark.parametrize("setting", OFFLINE)
def test_offline_odds_are_every_draw_sequence_summed(odds, setting):
    success, spins, balance = offline_exact(setting)
    result = odds.run(*setting)
    assert close(result.success, success)
    assert close(result.expected_spins, spins)
    assert close(result.expected_balance, balance)
    assert odds.percentage(*setting) == 100 * result.success


def live_exact(tessaro, table, base_unit, initial_balance, goal, max_loss, table_max):
    labels = dict.fromkeys(["Won", "Lost", "Table Limit", "Tied"], Fraction(0))
    spins = balance = Fraction(0)

    def play(draws):
        t = AssumedTable(draws, table_max, tessaro)
        live_model.tessaro_strategy(t.namespace, "casino", table, "USD", base_unit, initial_balance, goal,
                                    max_loss, 0, "to@example.org", 1, False, sender="from@example.org")
        return t

    for weight, _, t in outcomes(play):
        labels[t.label] += weight
        spins += weight * t.spins
        balance += weight * Fraction(t.balance)
    return labels, spins, balance


LIVE = [
    ("Roulette", 1, 100, 5, 12, 1000),            # any win reaches the goal, a loss or two end the run
    ("Instant Roulette", 1, 100, 5, 12, 1000),    # the first number from 1 to 36
    ("Roulette", 1, 100, 1, 15, 1.5),             # a loss, then margins that end most runs
    ("Roulette", 1, 100, 5, 13, 1.9),
    ("Roulette", 1, 100, 5, 100, 0.9),            # the first unit is over the maximum: "Table Limit"
    ("Roulette", 0.15, 10, 0.5, 1.5, 1000),       # float stakes and returns
    ("Roulette", 1, 100, 10, 5, 1000),            # no pass: 9 units pass the margin; the balance is the start: "Tied"
]


@pytest.mark.parametrize("setting", LIVE)
def test_live_odds_are_every_draw_sequence_summed(odds, tessaro, setting):
    labels, spins, balance = live_exact(tessaro, *setting)
    result = odds.live(*setting)
    assert set(result.labels) == set(labels)
    for label, exact in labels.items():
        assert close(result.labels[label], exact), label
    assert close(result.expected_spins, spins)
    assert close(result.expected_balance, balance)
