"""The host's errors: one root, :class:`HostError`, that carries the exit
status of a command it ends.

Every error the host raises for a user to read is one of these; the command
line (:mod:`host.cli`) is the one place that turns one into its ``error:``
line and its exit status.  The statuses are named here once: the command
line, the commands and the stops (:mod:`host.screen.stops`) all take them from
here.  Standard library and :mod:`host.safe_text` only: the screen launcher
(:mod:`host.screen.xscreen`) imports it before anything else is installed.
"""

from __future__ import annotations

from host.safe_text import shown

__all__ = ["OK", "FAILED", "USAGE_ERROR", "INTERRUPTED", "TERMINATED", "HUNG_UP",
           "OUTPUT_CLOSED", "HostError", "UsageError", "Failed", "Stopped"]

OK = 0
#: What the command was to make could not be made, or the run it played failed.
FAILED = 1
#: A setting the command cannot use.
USAGE_ERROR = 2
#: The statuses of a command stopped by Ctrl-C, SIGTERM and SIGHUP (128 plus
#: the signal's number, as shells report them).
INTERRUPTED = 130
TERMINATED = 143
HUNG_UP = 129
#: The status of a command killed by SIGPIPE, as shells report it.
OUTPUT_CLOSED = 141


class HostError(Exception):
    """An error of the host; its text is the command's error line and
    ``status`` its exit status."""

    status = FAILED

    def line(self) -> str:
        """The text of the error line, safe to print: text from outside the
        host that it holds cannot change the terminal."""
        return shown(self)


class UsageError(HostError):
    """A setting the command cannot use; its text is the error line."""

    status = USAGE_ERROR


class Failed(HostError):
    """What the command was to make could not be made; its text is the
    error line (exit status 1)."""


class Stopped(HostError):
    """The command ended with ``status`` after its lines were printed: a
    stop before the run began, or a run whose end was said already."""

    def __init__(self, status: int):
        super().__init__(status)
        self.status = status

    @property
    def code(self) -> int:
        return self.status

    def line(self) -> str:
        return ""
