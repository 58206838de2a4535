"""Command line of the stand-in host.

    python -m host play        a live run of the strategy on the simulated table
    python -m host percentage  the strategy's offline success estimate for one base unit
    python -m host optimal     the best base unit of a table's offer
    python -m host odds        the live odds of a run with play's settings (sampled past the budget)
    python -m host map         the chance to win over 20 goals x 20 loss limits
    python -m host sweep       the odds of every setting of a grid file
    python -m host sessions    a series of live runs from one bankroll, exact
    python -m host history     the recorded runs, their totals and profit chart

Each command lives in its own module of :mod:`host.commands`.  This module
builds the parser from them and is the one error boundary of them all: every
error of the host is a :class:`host.errors.HostError` that carries its exit
status, turned into its one line here.  A setting a command cannot use ends
it before anything is clicked, with one ``error:`` line and exit status 2; a
file it was to make and could not, with one line and 1; Ctrl-C with one line
and 130, a kill (SIGTERM) with 143 and a closed terminal (SIGHUP) with 129
(:mod:`host.screen.stops`); a closed output (``| head``) with one line and
141.
"""

from __future__ import annotations

import argparse
import os
import sys

from host import app as _app
from host import safe_text as _safe
from host import settings as _settings
from host.commands import COMMANDS, options
from host.errors import (  # noqa: F401
    FAILED,
    HUNG_UP,
    INTERRUPTED,
    OUTPUT_CLOSED,
    TERMINATED,
    USAGE_ERROR,
    HostError,
)
from host.screen import stops as _stops


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        self.exit(USAGE_ERROR, f"error: {_safe.shown(message)} (see {self.prog} --help)\n")


def parser() -> argparse.ArgumentParser:
    p = _Parser(prog="python -m host",
                description="Stand-in host with a simulated roulette table.",
                epilog="Settings of the host come from the environment (BORVANE_DB, "
                       "BORVANE_OUTBOX, BORVANE_SMTP_*, QUORLIN_*); see the README.")
    sub = p.add_subparsers(dest="command", required=True, parser_class=_Parser,
                           metavar="COMMAND")
    groups = options.option_groups()
    for command in COMMANDS:
        cmd = sub.add_parser(command.NAME, help=command.HELP, description=command.DESCRIPTION,
                             parents=[groups[g] for g in command.GROUPS])
        command.add_arguments(cmd)
        cmd.set_defaults(run=command.run)
    return p


def _output_closed() -> None:
    # whatever is still buffered for the closed pipe goes nowhere, so the
    # interpreter's last flush at exit cannot fail again
    devnull = os.open(os.devnull, os.O_WRONLY)
    try:
        os.dup2(devnull, sys.stdout.fileno())
    except (OSError, ValueError):   # stdout is no file (a test's capture)
        pass
    finally:
        os.close(devnull)


def main(argv=None) -> int:
    with _stops.taken():
        return _main(argv)


def _main(argv) -> int:
    try:
        args = parser().parse_args(argv)
        code = _run(args)
        sys.stdout.flush()   # a closed output shows here, not in the interpreter's exit
        return code
    except KeyboardInterrupt as stop:
        # after the ^C that the terminal echoed
        print(("\n" if _stops.by_ctrl_c(stop) else "") + f"error: {_stops.words(stop)}",
              file=sys.stderr)
        return _stops.status(stop)
    except BrokenPipeError:
        _output_closed()
        print("error: the output was closed before the command finished", file=sys.stderr)
        return OUTPUT_CLOSED


def _run(args) -> int:
    """The command's exit status, run with the Host of this command; a host
    error is its one line here."""
    try:
        # the settings are read here once, for the whole command
        host = _app.use(_app.Host(_settings.load()))
        return args.run(args, host)
    except HostError as exc:
        line = exc.line()
        if line:   # a stop whose lines were printed already has none
            print(f"error: {line}", file=sys.stderr)
        return exc.status


if __name__ == "__main__":
    sys.exit(main())
