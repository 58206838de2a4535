"""Signals during a native estimate: the generator state is written back
before any handler runs, so an interrupt leaves it where the draws got to."""
import random
import signal

import pytest

LONG = (0.01, 10000, 5000, 10000)  # many thousands of spins a run


@pytest.fixture
def alarm():
    """alarm(handler) runs handler once, 20 ms from now."""
    previous = signal.getsignal(signal.SIGALRM)

    def arm(handler):
        signal.signal(signal.SIGALRM, handler)
        signal.setitimer(signal.ITIMER_REAL, 0.02)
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
    alarm(interrupt)
    with pytest.raises(KeyboardInterrupt):
        tessaro.Tessaro_Percentage(*LONG, None, True)
    assert seen and seen[0] != start
    assert random.getstate() == seen[0]


def test_handler_that_returns_changes_nothing(tessaro, stock_random, alarm):
    random.seed(6)
    quiet = tessaro.Tessaro_Percentage(*LONG, None, True), random.getstate()
    seen = []
    alarm(lambda signum, frame: seen.append(random.getstate()))
    random.seed(6)
    assert (tessaro.Tessaro_Percentage(*LONG, None, True), random.getstate()) == quiet
    assert seen and seen[0] != quiet[1]


def test_handler_that_rebinds_random_mid_estimate(tessaro, stock_random, alarm, monkeypatch):
    calls = []

    def rebind(signum, frame):
        monkeypatch.setattr(tessaro, "random", type("R", (), {"randint": lambda a, b: calls.append(1) or 0}))
    alarm(rebind)
    random.seed(6)
    tessaro.Tessaro_Percentage(*LONG, None, True)
    assert calls  # the runs after the handler drew from the rebound name
