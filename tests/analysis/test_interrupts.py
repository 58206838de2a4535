"""Signals during long runs: the native estimate hands the generator's state
back before any handler runs and takes it up again after, so a handler sees
and leaves it as the rules would; the literal run and fibo stay
interruptible."""
import random
import signal
import types

import pytest

from bench import model

LONG = (0.01, 10000, 5000, 10000)  # many thousands of spins a run
EARLY = 0.002  # well inside one native estimate of LONG, which takes about 20 ms


@pytest.fixture
def alarm():
    """alarm(handler) runs handler once, 20 ms (or `delay` s) from now."""
    previous = signal.getsignal(signal.SIGALRM)

    def arm(handler, delay=0.02):
        signal.signal(signal.SIGALRM, handler)
        signal.setitimer(signal.ITIMER_REAL, delay)
    yield arm
    signal.setitimer(signal.ITIMER_REAL, 0)
    signal.signal(signal.SIGALRM, previous)


def test_interrupt_leaves_a_consistent_state(tessaro, stock_random, alarm):
    random.seed(6)
    start = random.getstate()
    seen = []

    def interrupt(signum, frame):
        seen.append(random.getstate())
        raise KeyboardInterrupt
    alarm(interrupt, EARLY)
    with pytest.raises(KeyboardInterrupt):
        tessaro.Tessaro_Percentage(*LONG, None, True)
    assert seen and seen[0] != start
    assert random.getstate() == seen[0]


def test_handler_that_returns_changes_nothing(tessaro, stock_random, alarm):
    random.seed(6)
    quiet = tessaro.Tessaro_Percentage(*LONG, None, True), random.getstate()
    seen = []
    alarm(lambda signum, frame: seen.append(random.getstate()), EARLY)
    random.seed(6)
    assert (tessaro.Tessaro_Percentage(*LONG, None, True), random.getstate()) == quiet
    assert seen and seen[0] != quiet[1]


def test_handler_that_rebinds_random_mid_estimate(tessaro, stock_random, alarm, monkeypatch):
    calls = []

    def rebind(signum, frame):
        monkeypatch.setattr(tessaro, "random", type("R", (), {"randint": lambda a, b: calls.append(1) or 0}))
    alarm(rebind, EARLY)
    random.seed(6)
    tessaro.Tessaro_Percentage(*LONG, None, True)
    assert calls  # the runs after the handler drew from the rebound name


def words_drawn(seed, state):
    """How many 32-bit words the generator seeded with `seed` has used to
    reach `state` (each randint(0, 36) takes one word a try)."""
    r = random.Random(seed)
    index = state[1][-1]
    if index % 624:
        r.getrandbits(32 * (index % 624))
    words = index % 624
    while r.getstate() != state:
        r.getrandbits(32 * 624)
        words += 624
    return words


def rules_estimate_with_switch(args, seed, switch_at, replacement):
    """The estimate in plain Python, its simulator looked up at every pass,
    with the handler's rebinding made once `switch_at` words were drawn."""
    simulator = None
    words = 0

    def randint(a, b):  # the stock randint(0, 36), word by word
        nonlocal words, simulator
        if words == switch_at:
            simulator = replacement
        while True:
            words += 1
            r = random.getrandbits(6)
            if r < 37:
                return r

    def rules_simulator(*a):
        return model.simulate(*a, randint=randint)
    simulator = replacement if switch_at == 0 else rules_simulator
    random.seed(seed)
    result = 0
    for _ in range(1000):
        result += simulator(*args) == "yes"
    return round(result * 100 / 1000, 2), random.getstate()


def test_handler_that_rebinds_the_simulator_mid_estimate(tessaro, stock_random, alarm, monkeypatch):
    def replacement(*args):  # one draw from the shared generator a run
        return "yes" if random.randint(0, 36) % 2 == 0 else "no"
    seen = []

    def rebind(signum, frame):
        seen.append(random.getstate())
        monkeypatch.setattr(tessaro, "Tessaro_Simulator", replacement)
    random.seed(6)
    alarm(rebind, delay=0.001)
    got = tessaro.Tessaro_Percentage(*LONG, None, True), random.getstate()
    assert len(seen) == 1
    switch_at = words_drawn(6, seen[0])
    assert got == rules_estimate_with_switch(LONG, 6, switch_at, replacement)


def test_literal_run_stays_interruptible(tessaro, alarm, monkeypatch):
    # randint from numpy runs no Python code, so only the run's own signal
    # checks can end it; with this seed and a base unit of 0 the first run
    # lasts about 100000 spins
    import numpy
    monkeypatch.setattr(tessaro, "random", types.SimpleNamespace(randint=numpy.random.default_rng(566).integers))

    def interrupt(signum, frame):
        raise KeyboardInterrupt
    alarm(interrupt)
    with pytest.raises(KeyboardInterrupt) as info:
        tessaro.Tessaro_Simulator(0, 100, 10, 0)
    assert [entry.name for entry in info.traceback][-2:] == ["Tessaro.Tessaro_Simulator", "interrupt"]


@pytest.mark.parametrize("n", [10**6, type("Step", (int,), {})(10**6)], ids=["int", "int subclass"])
def test_fibo_stays_interruptible(tessaro, alarm, n):
    def interrupt(signum, frame):
        raise KeyboardInterrupt
    alarm(interrupt)
    with pytest.raises(KeyboardInterrupt) as info:
        tessaro.fibo(n)
    assert [entry.name for entry in info.traceback][-2:] == ["Tessaro.fibo", "interrupt"]  # inside fibo
