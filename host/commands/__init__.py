"""The commands of ``python -m host``, one module each.

A command module names itself (``NAME``), says what it does (``HELP`` for the
list of commands, ``DESCRIPTION`` for its own ``--help``), lists the shared
option groups it takes (``GROUPS``, see :func:`options.option_groups`), adds
its own options (``add_arguments``) and runs (``run(args, host)`` -> exit
status) with the :class:`host.app.Host` that :mod:`host.cli` made for it:
the settings, read once, and what the services share.  A mistake in a
setting raises :class:`checks.UsageError`; :mod:`host.cli` turns it, and
every other way a command can end early, into one line.
"""

from host.commands import history, map, odds, optimal, percentage, play, sessions, sweep

#: In the order ``--help`` lists them.
COMMANDS = (play, percentage, optimal, odds, map, sweep, sessions, history)
