"""Clocks for the simulated table and for whoever plays at it.

A clock is any object with ``time()`` and ``sleep(seconds)``; the ``time``
module itself is one.  :class:`VirtualClock` is a clock whose time only moves
when somebody sleeps on it, so a session of many spins runs in milliseconds and
the same seed always gives the same session.  Hand the same virtual clock to the
table and to the player so that both see one time line.

:class:`PacedClock` is a virtual clock that also waits, for real, the length of
every sleep divided by its speed: the session is the very one of the virtual
clock (the same seed gives the same spins at every speed), shown at a pace a
person can follow.  The time a player spends between two sleeps (its own work,
its clicks) takes no table time at all, so a player can never fall behind the
table, however fast the pace.
"""

from __future__ import annotations

import time as _time

__all__ = ["VirtualClock", "PacedClock", "RealClock", "REAL"]

#: An arbitrary, fixed start for virtual time lines (2026-01-01 00:00:00 UTC).
VIRTUAL_EPOCH = 1767225600.0


def _check_seconds(seconds) -> float:
    seconds = float(seconds)
    if seconds != seconds:  # NaN
        raise ValueError("sleep length must be a number")
    if seconds < 0:
        raise ValueError("sleep length must be non-negative")
    return seconds


class VirtualClock:
    """A clock that advances only when slept on.

    ``time()`` gives the current virtual wall-clock time in seconds;
    ``sleep(s)`` moves it forward by ``s`` at once.  ``monotonic`` and
    ``perf_counter`` are provided so the object can stand in for the ``time``
    module where those are used.
    """

    def __init__(self, start: float = VIRTUAL_EPOCH):
        self._now = float(start)
        self._start = self._now
        self.sleeps = 0

    def time(self) -> float:
        return self._now

    monotonic = time
    perf_counter = time

    def sleep(self, seconds) -> None:
        self._now += _check_seconds(seconds)
        self.sleeps += 1

    def advance(self, seconds) -> None:
        """Move time forward without counting it as somebody's sleep."""
        self._now += _check_seconds(seconds)

    @property
    def elapsed(self) -> float:
        """Virtual seconds since the clock was made."""
        return self._now - self._start

    def __repr__(self) -> str:
        return f"VirtualClock(t={self._now:.3f}, elapsed={self.elapsed:.3f})"


class PacedClock(VirtualClock):
    """A virtual clock whose every sleep also takes ``seconds / speed`` of
    real time."""

    def __init__(self, speed: float, start: float = VIRTUAL_EPOCH, *, wait=_time.sleep):
        speed = float(speed)
        if not speed > 0 or speed == float("inf"):
            raise ValueError("the speed must be a finite number above 0")
        super().__init__(start)
        self.speed = speed
        self._wait = wait

    def sleep(self, seconds) -> None:
        seconds = _check_seconds(seconds)
        # real waiting first: a Ctrl-C during it leaves the table's time where it was
        self._wait(seconds / self.speed)
        super().sleep(seconds)

    def __repr__(self) -> str:
        return f"PacedClock(speed={self.speed:g}, t={self._now:.3f}, elapsed={self.elapsed:.3f})"


class RealClock:
    """The process's wall clock, in the clock shape used by the table."""

    def time(self) -> float:
        return _time.time()

    def monotonic(self) -> float:
        return _time.monotonic()

    perf_counter = monotonic

    def sleep(self, seconds) -> None:
        _time.sleep(_check_seconds(seconds))

    def __repr__(self) -> str:
        return "RealClock()"


REAL = RealClock()
