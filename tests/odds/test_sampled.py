"""The sampled live odds (live_sampled): on settings that the exact chain
also solves, every label's 99.9% interval covers the exact share, and the
means, the stop reasons and the final balances agree with the exact law, at
several seeds; one seed gives one answer whatever the number of threads; a
sample holds the runs, the precision or the time asked for; the options are
checked; and a sample lets other threads run, stops at a signal and leaves
no object behind."""
import math
import re
import threading
import time
from collections import Counter

import pytest

from odds.test_threads import alarm_after
from support import leak_measures, raises

# Ints, floats, a first number drawn from 1 to 36, a low table maximum that
# ends runs at "Table Limit" and one whose stops are "Tied", a cycle of some
# 235,000 states and one of 419,000, a balance of odd cents, and a loss
# limit below the first stake (no run passes its first loop test).
COVERED = [
    ("Roulette", 1, 100, 10, 50, 500),
    ("Roulette", 0.5, 100, 10, 50, 500),
    ("Instant Roulette", 0.5, 100.0, 7.5, 60, 250),
    ("Roulette", 1, 100, 30, 100, 3),
    ("Roulette", 1, 100, 30, 100, 4.5),
    ("Roulette", 1, 200, 20, 200, 8),
    ("Roulette", 0.1, 1000, 100, 500, 1000),
    ("Instant Roulette", 0.05, 500, 100, 400, 20),
    ("Roulette", 0.2, 50.5, 5.25, 30, 1000),
    ("Roulette", 1, 100, 10, 5, 500),
]
SEEDS = [1, 2, 3]
RUNS = 200_000


def z_of_count(count, runs, p):
    if p in (0.0, 1.0):
        return 0.0 if count == p * runs else math.inf
    return (count / runs - p) / math.sqrt(p * (1 - p) / runs)


@pytest.fixture(scope="module")
def exact(odds):
    return {s: odds.live(*s) for s in COVERED}


@pytest.mark.parametrize("seed", SEEDS)
@pytest.mark.parametrize("setting", COVERED)
def test_the_sampled_answer_covers_the_exact_one(odds, exact, setting, seed):
    e = exact[setting]
    s = odds.live_sampled(*setting, runs=RUNS, seed=seed)
    assert (s.sampled, s.runs, s.seed, s.level) == (True, RUNS, seed, 0.999)
    for label, p in e.labels.items():
        lo, hi = s.intervals[label]
        assert lo <= p <= hi, (label, p, s.intervals[label])
        assert lo <= s.labels[label] <= hi
    assert sum(s.stop_reasons.values()) == RUNS == sum(s.final_balances.values())
    scores = {why: z_of_count(n, RUNS, e.stop_reasons[why]) for why, n in s.stop_reasons.items()}
    # every final balance is one the exact law has, each as often as it says
    assert set(s.final_balances) <= set(e.final_balances)
    scores |= {b: z_of_count(s.final_balances.get(b, 0), RUNS, p)
               for b, p in e.final_balances.items() if p * RUNS >= 50}
    variance = sum(p * (b - e.expected_balance) ** 2 for b, p in e.final_balances.items())
    if variance > 0:
        scores["balance"] = (s.expected_balance - e.expected_balance) / math.sqrt(variance / RUNS)
    else:
        assert s.expected_balance == e.expected_balance
    assert all(abs(z) < 5 for z in scores.values()), scores
    assert s.expected_spins == pytest.approx(e.expected_spins, rel=0.01, abs=1e-12)


SAME = ("Roulette", 0.1, 1000, 100, 500, 1000)


@pytest.mark.parametrize("threads", [2, 3, 8])
def test_one_seed_gives_one_answer_whatever_the_threads(odds, threads):
    alone = odds.live_sampled(*SAME, runs=50_000, seed=11, threads=1)
    assert odds.live_sampled(*SAME, runs=50_000, seed=11, threads=threads) == alone
    assert odds.live_sampled(*SAME, runs=50_000, seed=12, threads=threads) != alone


# Runs of some ten spins, of some hundreds and of thousands: a sample's last
# runs end in a lane beside others, or alone once no run is left to start,
# at every place of their last word of draws.
ONE_MORE = [("Roulette", 1, 100, 10, 50, 500), SAME, ("Roulette", 0.01, 10000, 1000, 5000, 5000)]


def ends_of(sample):
    return Counter(sample.final_balances), Counter(sample.stop_reasons)


@pytest.mark.parametrize("setting", ONE_MORE)
def test_a_run_ends_as_it_would_whichever_lane_plays_it(odds, setting):
    """A sample of n + 1 runs is the sample of n with one run more."""
    before = odds.live_sampled(*setting, runs=1, seed=5, threads=1)
    for n in range(2, 25):
        after = odds.live_sampled(*setting, runs=n, seed=5, threads=1)
        for was, now in zip(ends_of(before), ends_of(after)):
            assert not was - now and sum((now - was).values()) == 1, n
        assert after.expected_spins * n >= before.expected_spins * (n - 1) + 1 - 1e-6
        before = after


@pytest.mark.parametrize("options,check", [
    ({"runs": 12_345}, lambda s: s.runs == 12_345),
    ({"runs": 1}, lambda s: s.runs == 1 and sum(s.labels.values()) == 1.0),
    ({"precision": 0.004}, lambda s: all(max(s.labels[k] - lo, hi - s.labels[k]) <= 0.004
                                         for k, (lo, hi) in s.intervals.items())),
    ({"seconds": 0.05}, lambda s: s.runs >= 100_000),   # at least 10^5 runs, whatever the time
])
def test_a_sample_holds_the_runs_the_precision_or_the_time_asked_for(odds, options, check):
    assert check(odds.live_sampled(*SAME, **options))


def test_a_precision_gives_the_same_runs_whatever_the_threads(odds):
    one = odds.live_sampled(*SAME, precision=0.003, threads=1)
    assert odds.live_sampled(*SAME, precision=0.003, threads=4) == one


@pytest.mark.parametrize("options,error,text", [
    ({"runs": 0}, ValueError, "runs must be from 1 to 2**62, not 0"),
    ({"runs": 2.5}, TypeError, "runs must be an int or None, not 2.5"),
    ({"runs": True}, TypeError, "runs must be an int or None, not True"),
    ({"precision": 0.5}, ValueError, "precision must be from 0.0001 to below 0.5, not 0.5"),
    ({"precision": 1e-5}, ValueError, "precision must be from 0.0001 to below 0.5"),
    ({"precision": "0.1"}, TypeError, "precision must be a number or None, not '0.1'"),
    ({"runs": 10, "precision": 0.01}, ValueError, "give runs or precision, not both"),
    ({"seconds": 0}, ValueError, "seconds must be above 0 and at most 1000000, not 0"),
    ({"seconds": math.nan}, ValueError, "seconds must be above 0"),
    ({"seed": -1}, ValueError, "seed must be from 0 to 2**64 - 1, not -1"),
    ({"seed": 2**64}, ValueError, "seed must be from 0 to 2**64 - 1"),
    ({"threads": 0}, ValueError, "threads must be from 1 to 1024, not 0"),
    ({"threads": "2"}, TypeError, "threads must be an int or None, not '2'"),
])
def test_the_options_are_checked(odds, options, error, text):
    with pytest.raises(error, match="^" + re.escape("live_sampled(): " + text)):
        odds.live_sampled(*SAME, **options)


@pytest.mark.parametrize("setting", [
    ("Nope", 1, 100, 10, 50, 500),                 # a table with no click points
    ("Roulette", "x", 100, 10, 50, 500),           # raised at the first stake
    ("Roulette", 1, None, 10, 50, 500),            # initial_balance is rounded first
    ("Roulette", 1, 100, 10, 2**40, 500),          # past the ints the native money holds
    ("Roulette", 1, 100, 10, 50, "500"),
    ("Roulette", 0, 100, 10, 50, 500),             # a streak past 70 losses never ends a run
])
def test_a_setting_is_refused_as_live_refuses_it(odds, setting):
    def error_of(call):
        try:
            call(*setting)
        except Exception as error:  # noqa: BLE001 - the error is the result
            return type(error), str(error).replace("live_sampled", "live")
        raise AssertionError("no error")
    assert error_of(odds.live_sampled) == error_of(odds.live)


# Past the exact budget at once (some 10^8 states), with short runs.
PAST_BUDGET = ("Roulette", 0.1, 100_000, 5, 50_000, 500)


def test_a_setting_past_the_exact_budget_is_sampled(odds):
    with pytest.raises(ValueError, match="more than 5000000 states"):
        odds.live(*PAST_BUDGET)
    s = odds.live_sampled(*PAST_BUDGET, runs=100_000)
    assert s.labels["Won"] > 0.99 and sum(s.final_balances.values()) == 100_000


def test_other_threads_run_while_it_samples(odds):
    ticks, done = [], threading.Event()

    def heartbeat():
        while not done.is_set():
            ticks.append(time.perf_counter())
            time.sleep(0.005)
    beat = threading.Thread(target=heartbeat)
    beat.start()
    try:
        start = time.perf_counter()
        odds.live_sampled(*SAME, seconds=0.5, threads=1)
        end = time.perf_counter()
    finally:
        done.set()
        beat.join()
    assert len([t for t in ticks if start <= t <= end]) > 10


def test_an_alarm_stops_a_sample(odds):
    with alarm_after(0.2) as fired:
        with pytest.raises(KeyboardInterrupt):
            odds.live_sampled(*SAME, seconds=30)
        raised = time.perf_counter()
    assert fired and raised - fired[0] < 1.0
    assert odds.live_sampled(*SAME, runs=1000) == odds.live_sampled(*SAME, runs=1000)


def interrupted_sample(odds):
    with alarm_after(0.05):
        try:
            odds.live_sampled(*SAME, seconds=30)
        except KeyboardInterrupt:
            return
    raise AssertionError("the sample was not interrupted")


@pytest.mark.parametrize("action", [
    lambda odds: odds.live_sampled(*SAME, runs=2000, threads=2),
    lambda odds: raises(ValueError, odds.live_sampled, *SAME, runs=0)(),
    lambda odds: raises(ValueError, odds.live_sampled, "Roulette", 0, 100, 10, 50, 500)(),
    interrupted_sample,
], ids=["answered", "bad option", "refused setting", "interrupted"])
@pytest.mark.parametrize("growth", leak_measures())
def test_samples_leak_no_object(odds, growth, action):
    assert growth(lambda: action(odds), repeat=30, warmup=5) < 40
