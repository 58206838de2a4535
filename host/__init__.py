"""Stand-in host application: a simulated roulette table behind the host
services ``Borvane`` (table, chips, clicks, records, report), ``Quorlin`` (live
graph) and ``Vostrel``.

The helpers behind the services (``host.table.clock``, ``host.books.records``,
``host.table.simtable``, ``host.books.mailer``, ``host.screen.xscreen``, ``host.settings``, ...)
and the command line (``host.cli``, one module a command in
``host.commands``) stay inside the package.  Run ``python -m host --help``
for the command line.
"""

import os as _os
import sys as _sys

# The one change this package makes to the import path, and why: a strategy
# imports the three services as top-level modules (``import Borvane``), as it
# does inside the real host, so their folder must be on the path.
SERVICES_DIR = _os.path.join(_os.path.dirname(_os.path.abspath(__file__)), "services")
if SERVICES_DIR not in _sys.path:
    _sys.path.insert(0, SERVICES_DIR)
