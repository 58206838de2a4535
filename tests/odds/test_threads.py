"""The odds module lets other threads run while it solves: it releases the
interpreter lock for its numeric work and takes it back at its checkpoints,
where a pending signal interrupts the solve; two threads solving at once get
what each gets alone; an interrupted solve leaves nothing behind."""
import os
import signal
import threading
import time
from contextlib import contextmanager

import pytest

from support import leak_measures

# A cyclic live setting of some 1.15 million states: seconds of solving,
# for the interrupts to land in every phase of it.
LONG = ("Roulette", 0.05, 1000, 200, 1000, 1000)
# One of some 726,000 states, a second of solving and some 250 MB: long
# enough for a heartbeat to show whether it is held up, short enough that a
# machine busy with other work rarely holds it up instead.
BEATING = ("Roulette", 0.125, 300, 30, 200, 1000)
# Small settings that still hold cycles.
SMALL = [("Roulette", 1, 100, 20, 60, 1000), ("Instant Roulette", 0.5, 50, 10, 40, 3.5)]


@contextmanager
def alarm_after(seconds):
    """SIGALRM after `seconds`, its handler raising KeyboardInterrupt as
    Ctrl-C's does; yields the list that gets the time it went off."""
    fired = []

    def interrupt(signum, frame):
        fired.append(time.perf_counter())
        raise KeyboardInterrupt
    previous = signal.signal(signal.SIGALRM, interrupt)
    try:
        signal.setitimer(signal.ITIMER_REAL, seconds)
        yield fired
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)


def _longest_heartbeat_gap(odds):
    """The solve's length and the longest gap between the ticks of a thread
    that beats every 5 ms while the solve runs."""
    ticks, done = [], threading.Event()

    def heartbeat():
        while not done.is_set():
            ticks.append(time.perf_counter())
            time.sleep(0.005)
    beat = threading.Thread(target=heartbeat)
    beat.start()
    try:
        start = time.perf_counter()
        odds.live(*BEATING)
        end = time.perf_counter()
    finally:
        done.set()
        beat.join()
    during = [t for t in ticks if start <= t <= end]
    assert len(during) > 10, f"the heartbeat ticked {len(during)} times in {end - start:.2f}s"
    return end - start, max(b - a for a, b in zip([start, *during], [*during, end]))


def test_a_heartbeat_thread_keeps_ticking_during_a_solve(odds):
    # A solve that held the lock would stall the heartbeat on every try; a
    # busy machine that descheduled it once (seen: 0.13 s) does not the next time.
    seen = []
    for _ in range(3):
        seen.append(_longest_heartbeat_gap(odds))
        if seen[-1][1] < 0.1:
            return
    pytest.fail("longest gaps between heartbeats: " + ", ".join(f"{gap:.3f}s in a {took:.2f}s solve" for took, gap in seen))


def test_an_alarm_interrupts_a_solve_within_a_second(odds):
    with alarm_after(0.3) as fired:
        with pytest.raises(KeyboardInterrupt):
            odds.live(*LONG)
        raised = time.perf_counter()
    assert fired and raised - fired[0] < 1.0
    assert odds.live(*SMALL[0]) == odds.live(*SMALL[0])  # and the module goes on working


def test_two_threads_solving_at_once_get_what_each_gets_alone(odds):
    alone = [odds.live(*s) for s in SMALL] + [odds.run(0.01, 1000, 500, 1000)]
    calls = [lambda s=s: odds.live(*s) for s in SMALL] + [lambda: odds.run(0.01, 1000, 500, 1000)]
    together = [None] * len(calls)

    def work(i):
        for _ in range(3):
            together[i] = calls[i]()
    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(calls))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert together == alone


def interrupted_solve(odds, delay):
    # the alarm may go off before the solve has begun on a busy machine: the
    # interrupt is caught wherever inside the alarm's span it lands
    try:
        with alarm_after(delay):
            odds.live(*LONG)
    except KeyboardInterrupt:
        return
    raise AssertionError("the solve was not interrupted")


def resident_bytes():
    with open(f"/proc/{os.getpid()}/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


@pytest.mark.parametrize("growth", leak_measures())
def test_interrupted_solves_leak_no_object(odds, growth):
    assert growth(lambda: interrupted_solve(odds, 0.002), repeat=40, warmup=5) < 40


def test_interrupted_solves_keep_the_memory_flat(odds):
    # Each solve holds some 400 MB when it is interrupted, at its start, in
    # its exploration or in its solve.
    delays = [0.002, 0.05, 0.3, 1.0]
    for delay in delays:
        interrupted_solve(odds, delay)
    before = resident_bytes()
    for _ in range(3):
        for delay in delays:
            interrupted_solve(odds, delay)
    assert resident_bytes() - before < 64 << 20
