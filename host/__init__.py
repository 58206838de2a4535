"""Stand-in host application: a simulated roulette table behind the host
services ``Borvane`` (table, chips, clicks, records, report), ``Quorlin`` (live
graph) and ``Vostrel``.

A strategy imports the three services as top-level modules, so they live in
the folder ``services`` that importing this package puts on ``sys.path``; the
helpers behind them (``host.cli``, ``host.clock``, ``host.records``,
``host.simtable``, ``host.mailer``, ``host.xscreen``, ``host.settings``, ...)
stay inside the package.  Run ``python -m host --help`` for the command line.
"""

import os as _os
import sys as _sys

SERVICES_DIR = _os.path.join(_os.path.dirname(_os.path.abspath(__file__)), "services")
if SERVICES_DIR not in _sys.path:
    _sys.path.insert(0, SERVICES_DIR)
