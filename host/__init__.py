"""Stand-in host application: a simulated roulette table behind the host
services ``Borvane`` (table, chips, clicks, records, report), ``Quorlin`` (live
graph) and ``Vostrel``.

The service modules and their helpers are top-level modules of this folder (a
strategy imports ``Borvane`` by that name), so importing the package puts the
folder on ``sys.path``.  Run ``python -m host --help`` for the command line.
"""

import os as _os
import sys as _sys

HOST_DIR = _os.path.dirname(_os.path.abspath(__file__))
if HOST_DIR not in _sys.path:
    _sys.path.insert(0, HOST_DIR)
