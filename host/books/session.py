"""What the host knows about the run being played, beyond what a strategy
hands to its services: when it started, the limits the player set, and the
outcome once the strategy has labelled it.  The services share it: the
records take the start time from it, the graph its lines and its title.
The run being played is the current Host's (:mod:`host.app`).
"""

from __future__ import annotations

from dataclasses import dataclass
from datetime import datetime, timezone
from typing import Callable, Optional

__all__ = ["Run", "current", "begin", "reset"]


@dataclass
class Run:
    started_at: Optional[datetime] = None   # real time, UTC
    currency: Optional[str] = None
    goal: Optional[float] = None            # profit that ends the run
    max_loss: Optional[float] = None        # loss limit
    outcome: Optional[str] = None           # the strategy's label, once saved
    record_kept: Optional[str] = None       # where its record went, in words, once saved
    simulated_time: bool = False            # the run's clock is not the real one
    clock_note: Optional[str] = None        # which clock: "virtual clock", "speed 8"
    #: Why the run stopped, in words, from its final balance (set by the command
    #: that knows the run's stakes).
    stop_reason: Optional[Callable[[float], str]] = None

    def mark_started(self) -> None:
        """The strategy's first look at the table: the run's real start."""
        if self.started_at is None:
            self.started_at = datetime.now(timezone.utc)


def _host():
    from host import app  # the Host holds the run: imported at use, it imports this module

    return app.current()


def current() -> Run:
    return _host().session


def begin(**limits) -> Run:
    """A new run with the given limits (the fields of :class:`Run`)."""
    host = _host()
    host.session = Run(**limits)
    return host.session


def reset() -> Run:
    return begin()
