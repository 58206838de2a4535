"""The odds against sampled runs: the strategy module's own simulator,
seeded, over 10^5 runs at a dozen settings, and the plain-Python live run on
a table as the odds assume it, for cyclic settings that no enumeration can
finish. Each sampled mean must fall within 5 standard errors."""
import math
import random
import statistics

import numpy
import pytest

from odds.brute import AssumedTable, live_model

RUNS = 100_000
SETTINGS = [
    (0.1, 100, 10, 50), (1, 100, 10, 50), (0.5, 1000, 100, 500), (0.05, 100, 50, 100),  # the benchmark's
    (2, 100, 20, 60), (5, 500, 50, 200), (3, 1000, 300, 900), (-1, 100, 10, 50),
    (0.25, 100, 25, 50), (0.125, 100, 10, 50), (0.2, 50.5, 5.25, 30), (0.07, 100, 30, 60),
]


def words_between(s0, s1, replay):
    """How many 32-bit words the generator gave out between states s0 and s1."""
    base = (s1[1][-1] - s0[1][-1]) % 624
    for twists in range(10_000):
        words = base + 624 * twists
        replay.setstate(s0)
        if words:
            replay.getrandbits(32 * words)
        if replay.getstate() == s1:
            return words
    raise AssertionError("the generator moved too far")


def spins_between(s0, s1, replay):
    """The draws of randint(0, 36) between two states: each takes one word,
    whose top six bits are kept when they are below 37."""
    words = words_between(s0, s1, replay)
    if not words:
        return 0
    replay.setstate(s0)
    block = numpy.frombuffer(replay.getrandbits(32 * words).to_bytes(4 * words, "little"), dtype="<u4")
    return int(numpy.count_nonzero((block >> 26) < 37))


def z_score(samples, exact):
    error = statistics.pstdev(samples) / math.sqrt(len(samples))
    mean = statistics.fmean(samples)
    return 0.0 if error == 0 else (mean - exact) / error


@pytest.mark.slow
@pytest.mark.parametrize("setting", SETTINGS)
def test_the_simulator_agrees_with_the_odds(odds, tessaro, setting):
    exact = odds.run(*setting)
    state = random.getstate()
    random.seed(hash(setting) & 0xFFFFFFFF)
    replay = random.Random()
    successes, spins = [], []
    try:
        for _ in range(RUNS):
            before = random.getstate()
            successes.append(tessaro.Tessaro_Simulator(*setting) == "yes")
            spins.append(spins_between(before, random.getstate(), replay))
    finally:
        random.setstate(state)
    z_success = z_score(successes, exact.success)
    z_spins = z_score(spins, exact.expected_spins)
    print(f"\n{setting}: success {exact.success:.6f} z {z_success:+.2f}; "
          f"spins {exact.expected_spins:.3f} z {z_spins:+.2f}")
    assert abs(z_success) < 5 and abs(z_spins) < 5


LIVE_RUNS = 20_000
LIVE_SETTINGS = [
    ("Roulette", 1, 100, 20, 60, 1000),
    ("Roulette", 1, 100, 30, 100, 3),           # the table maximum stops long streaks: "Table Limit"
    ("Roulette", 1, 100, 30, 100, 4.5),         # an orphelins bet stopped by it is "Tied"
    ("Instant Roulette", 0.5, 50, 10, 40, 3.5),
]


@pytest.mark.slow
@pytest.mark.parametrize("setting", LIVE_SETTINGS)
def test_live_runs_agree_with_the_odds(odds, tessaro, setting):
    exact = odds.live(*setting)
    table, base_unit, initial_balance, goal, max_loss, table_max = setting
    draws = random.Random(20261216)
    labels, spins = [], []
    for _ in range(LIVE_RUNS):
        t = AssumedTable(draws, table_max, tessaro)
        live_model.tessaro_strategy(t.namespace, "casino", table, "USD", base_unit, initial_balance, goal,
                                    max_loss, 0, "to@example.org", 1, False, sender="from@example.org")
        labels.append(t.label)
        spins.append(t.spins)
    scores = {label: z_score([x == label for x in labels], p) for label, p in exact.labels.items()}
    scores["spins"] = z_score(spins, exact.expected_spins)
    print(f"\n{setting}: {exact.labels} z {scores}")
    assert all(abs(z) < 5 for z in scores.values())


LARGE_RUNS = 200_000
LARGE_SETTINGS = [
    ("Roulette", 0.1, 1000, 100, 500, 1000),        # a cycle of 203,206 states, 228 spins a run
    ("Instant Roulette", 0.05, 500, 100, 400, 20),  # 418,790 states, the table maximum ends some runs
    ("Roulette", 1, 100, 30, 100, 3),               # the table maximum ends half the runs: "Table Limit"
]


@pytest.mark.slow
@pytest.mark.parametrize("setting", LARGE_SETTINGS)
def test_large_live_settings_agree_with_many_sampled_runs(odds, setting):
    from odds.sampled import sample

    exact = odds.live(*setting)
    counts, spins, finals = sample(*setting, runs=LARGE_RUNS, rng=numpy.random.default_rng(20261217))
    scores = {label: z_score_of_share(counts[label], LARGE_RUNS, p) for label, p in exact.labels.items()}
    scores["spins"] = (spins.mean() - exact.expected_spins) / (spins.std() / math.sqrt(LARGE_RUNS))
    scores["balance"] = (finals.mean() - exact.expected_balance) / (finals.std() / math.sqrt(LARGE_RUNS))
    print(f"\n{setting}: {exact.labels} z {scores}")
    assert all(abs(z) < 4.5 for z in scores.values())


def z_score_of_share(count, runs, p):
    if p in (0.0, 1.0):
        return 0.0 if count == p * runs else math.inf
    return (count / runs - p) / math.sqrt(p * (1 - p) / runs)
