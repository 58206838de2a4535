"""Stops from outside: Ctrl-C, a kill (SIGTERM) and a closed terminal (SIGHUP).

A command takes all three the same way: the stop is a ``KeyboardInterrupt``
raised where the command is, so that the clean-up a Ctrl-C runs (a run's
settled bets recorded, the browser and the screen stopped, temporary folders
removed) runs for a kill and a hang-up too.  Only the words of the error line
and the exit status differ: 128 plus the signal's number, as shells report a
command that a signal ended (130, 143, 129).
"""

from __future__ import annotations

import contextlib
import os
import signal
import threading

from host import errors as _errors

__all__ = ["Signalled", "words", "status", "by_ctrl_c", "taken"]

#: The stops taken besides Ctrl-C (which Python takes by itself).
SIGNALS = (signal.SIGTERM, signal.SIGHUP)

_STATUS = {signal.SIGINT: _errors.INTERRUPTED, signal.SIGTERM: _errors.TERMINATED,
           signal.SIGHUP: _errors.HUNG_UP}
_WORDS = {signal.SIGINT: "interrupted (Ctrl-C)",
          signal.SIGTERM: "terminated (SIGTERM)",
          signal.SIGHUP: "hung up (SIGHUP: the terminal was closed)"}


class Signalled(KeyboardInterrupt):
    """A stop by the signal ``signum``, taken as Ctrl-C is."""

    def __init__(self, signum: int):
        super().__init__(signum)
        self.signum = signum


def _signum(stop: BaseException) -> int:
    return stop.signum if isinstance(stop, Signalled) else signal.SIGINT


def words(stop: BaseException) -> str:
    """What stopped the command, for its error line."""
    return _WORDS[_signum(stop)]


def status(stop: BaseException) -> int:
    """The exit status of a command ended by `stop`."""
    return _STATUS[_signum(stop)]


def by_ctrl_c(stop: BaseException) -> bool:
    return _signum(stop) == signal.SIGINT


class _Handler:
    def __init__(self):
        self.stopped = False
        # a terminal that was closed fails every write (EIO); the error line
        # and the clean-up's lines then go nowhere instead of failing the stop
        self.terminals = [fd for fd in (1, 2) if _isatty(fd)]

    def __call__(self, signum, frame):
        if self.stopped:
            # a second stop (a closed terminal sends HUP, then the shell TERM)
            # must not break off the clean-up that the first one runs
            return
        self.stopped = True
        if signum == signal.SIGHUP:
            self._drop_lost_terminals()
        raise Signalled(signum)

    def _drop_lost_terminals(self) -> None:
        for fd in self.terminals:
            if not _isatty(fd):   # a hung-up terminal is no longer a terminal
                devnull = os.open(os.devnull, os.O_WRONLY)
                try:
                    os.dup2(devnull, fd)
                finally:
                    os.close(devnull)


def _isatty(fd: int) -> bool:
    try:
        return os.isatty(fd)
    except OSError:
        return False


@contextlib.contextmanager
def taken():
    """SIGTERM and SIGHUP stop the code in the block as Ctrl-C does; the
    handlers before are back afterwards.  A signal that was ignored when the
    command began (``nohup`` ignores SIGHUP) stays ignored."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    handler = _Handler()
    before = {}
    for signum in SIGNALS:
        if signal.getsignal(signum) is signal.SIG_IGN:
            continue
        before[signum] = signal.signal(signum, handler)
    try:
        yield
    finally:
        for signum, old in before.items():
            signal.signal(signum, old)
