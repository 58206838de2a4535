"""The native runs on the stock generator against the literal calls and the
plain-Python rules: the same answers and the same generator state after."""
import random

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from analysis.streaks import mid_streak_cases
from bench import model

SETTINGS = settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])


def cents(low, high):
    return st.integers(low * 100, high * 100).map(lambda c: c / 100)


def ties(low, high):
    """Values whose two-decimal rounding is a tie or next to one."""
    halves = st.integers(low * 1000, high * 1000).map(lambda m: m / 1000)
    binary = st.integers(low * 8, high * 8).map(lambda e: e / 8)  # exact eighths: 0.125, 0.375 ...
    return st.one_of(halves, binary, halves.map(lambda x: x + 1e-12), halves.map(lambda x: x - 1e-12))


def amounts(low, high):
    return st.one_of(st.integers(low, high), cents(low, high), ties(low, high),
                     st.floats(low, high, allow_nan=False))


base_units = st.one_of(st.integers(0, 20), cents(0, 20), ties(0, 5), st.floats(0.004, 20))
settings_ = st.tuples(base_units, amounts(0, 3000), amounts(-5, 60), amounts(-5, 1500))


def runs(call, seed, count):
    random.seed(seed)
    results = [call() for _ in range(count)]
    return results, random.getstate()


@SETTINGS
@given(args=settings_, seed=st.integers(0, 2**64))
def test_single_runs_agree(tessaro, literal_random, monkeypatch, args, seed):
    rules = runs(lambda: model.simulate(*args, randint=random.randint), seed, 20)
    literal = runs(lambda: tessaro.Tessaro_Simulator(*args), seed, 20)
    monkeypatch.setattr(tessaro, "random", random)
    native = runs(lambda: tessaro.Tessaro_Simulator(*args), seed, 20)
    assert native == rules
    assert literal == rules


@settings(SETTINGS, max_examples=12)
@given(args=st.tuples(st.one_of(st.integers(1, 5), cents(1, 5), ties(1, 3)), amounts(50, 500), amounts(1, 20),
                      amounts(10, 300)), seed=st.integers(0, 2**32))
def test_estimates_agree(tessaro, stock_random, args, seed):
    rules = runs(lambda: model.percentage(*args, randint=random.randint), seed, 1)
    assert runs(lambda: tessaro.Tessaro_Percentage(*args, None, True), seed, 1) == rules


@pytest.mark.parametrize("args", [
    (0.1, 100, 10, 50), (1, 100, 10, 50), (0.5, 1000, 100, 500), (0.05, 100, 50, 100),
    (1.0, 100.0, 10.0, 50.0), (0.125, 100.005, 10.015, 49.995),
    # amounts beyond the integer-cents tables: native doubles
    (25000.0, 4e9, 1e6, 3e9), (3e5, 1e13, 5e6, 1e13), (2**36, 2**36, 2**36, 2**36),
    (1e-3, 1e15, 1.0, 1e15),
    # no finite amount, or none a round can change
    (1.0, float("inf"), 10.0, 50.0), (float("nan"), 100.0, 10.0, 50.0), (1.0, 100.0, float("nan"), 50.0),
    (0.3, 100, 10, -50), (-0.5, 100, 10, 50),
])
def test_special_settings_agree(tessaro, literal_random, monkeypatch, args):
    rules = runs(lambda: model.simulate(*args, randint=random.randint), 11, 30)
    assert runs(lambda: tessaro.Tessaro_Simulator(*args), 11, 30) == rules
    monkeypatch.setattr(tessaro, "random", random)
    assert runs(lambda: tessaro.Tessaro_Simulator(*args), 11, 30) == rules


@pytest.mark.parametrize("args", [(0.1, 100, 10, 50), (7, 1000.5, 100, 500), (3e5, 1e13, 5e6, 1e13)])
def test_estimate_at_fixed_points(tessaro, stock_random, args):
    rules = runs(lambda: model.percentage(*args, randint=random.randint), 5, 1)
    assert runs(lambda: tessaro.Tessaro_Percentage(*args, None, True), 5, 1) == rules


def test_long_run_crosses_many_refills(tessaro, stock_random):
    # a base unit of 0 plays until 44 misses in a row: thousands of spins
    args = (0, 100, 10, 0)
    rules = runs(lambda: model.simulate(*args, randint=random.randint), 3, 3)
    assert runs(lambda: tessaro.Tessaro_Simulator(*args), 3, 3) == rules


def test_seeded_runs_repeat(tessaro, stock_random):
    assert runs(lambda: tessaro.Tessaro_Percentage(0.5, 100, 10, 50, "u", 1), 99, 1) == \
        runs(lambda: tessaro.Tessaro_Percentage(0.5, 100, 10, 50, "u", 1), 99, 1)



# Settings whose runs end in each way a run can end, from generator states at
# any position of a block: (args, runs, ends they must include).
ENDINGS = [
    ((0.1, 100, 10, 50), 40, {"floor", "target"}),
    ((0, 100, 10, 0), 3, {"44th miss"}),  # zero stakes: only the 44th miss ends a run
    ((0.01, 100000, 100000, 100000), 2, {"44th miss"}),  # the same with stakes
    ((1, 100, 0, 50), 3, {"no spin"}),  # the goal is reached at once
    ((1, 100, 10, 5), 3, {"no spin"}),  # the first stake is beyond the loss limit
    ((0.75, 50.0, 5, 40), 30, {"floor", "target"}),  # float stakes and credits
    ((3, 200, 30, 150.5), 30, {"floor", "target"}),
]
SKIPS = [0, 1, 31, 32, 227, 396, 397, 500, 607, 608, 623, 624, 625, 1000]  # words read before the runs


@pytest.mark.parametrize("args, count, kinds", ENDINGS)
@pytest.mark.parametrize("skip", SKIPS)
def test_runs_from_any_block_position(tessaro, stock_random, args, count, kinds, skip):
    random.seed(skip * 7 + 1)
    for _ in range(skip):
        random.getrandbits(32)
    start = random.getstate()
    ends = []
    rules = [model.simulate(*args, randint=random.randint, ends=ends) for _ in range(count)], random.getstate()
    random.setstate(start)
    assert ([tessaro.Tessaro_Simulator(*args) for _ in range(count)], random.getstate()) == rules
    assert kinds <= set(ends)
    if "44th miss" not in kinds:  # else a thousand runs are too long for the rules in Python
        random.setstate(start)
        estimate = model.percentage(*args, randint=random.randint), random.getstate()
        random.setstate(start)
        assert (tessaro.Tessaro_Percentage(*args, None, True), random.getstate()) == estimate


@pytest.mark.parametrize("args, start, count", mid_streak_cases(30))
def test_runs_from_mid_block_ending_mid_streak(tessaro, stock_random, args, start, count):
    # The state handed back after a run that stopped inside a streak, from
    # anywhere in a block: the words of the block the last draw is in, made
    # to its end, and the index just past that draw.
    random.setstate(start)
    rules = [model.simulate(*args, randint=random.randint) for _ in range(count)], random.getstate()
    random.setstate(start)
    assert ([tessaro.Tessaro_Simulator(*args) for _ in range(count)], random.getstate()) == rules
