"""PyInstaller's hooks for the modules of this distribution.

PyInstaller finds them through the ``pyinstaller40`` entry point
``hook-dirs`` of the package's metadata, so a host that freezes itself with
the strategy installed needs no hidden-import option of its own.
"""

import os


def get_hook_dirs() -> list[str]:
    """The folders that hold the hooks (this package's own)."""
    return [os.path.dirname(os.path.abspath(__file__))]
