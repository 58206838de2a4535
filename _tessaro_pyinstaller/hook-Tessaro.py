"""What the strategy module imports while it loads.

Tessaro is an extension module: it imports everything from C, where
PyInstaller's analysis of bytecode sees nothing, so each import is named
here. ``Merovel`` imports only ``os`` and ``sys`` and needs no hook.
"""

import os
import sys
from importlib.machinery import PathFinder

# The host's own modules, which the host puts on the freeze's search path.
HOST_SERVICES = ["Borvane", "Quorlin", "Vostrel"]


def host_note(missing: list[str]) -> str:
    """What the strategy's load notes on its error when the host's modules
    in `missing` are not found: the same sentence here, at freeze time."""
    if len(missing) == len(HOST_SERVICES):
        where = "none is on sys.path"
    elif len(missing) == 1:
        where = f"{missing[0]} is not on sys.path"
    else:
        where = f"{' and '.join(missing)} are not on sys.path"
    return f"The host application provides Borvane, Quorlin and Vostrel, and {where}"


def check_host_services(path: list[str]) -> None:
    """Stops the freeze when the host's modules are not on its search path
    (PyInstaller puts its --paths on sys.path before the hooks run): frozen
    without them, the program would fail at start."""
    missing = [name for name in HOST_SERVICES if PathFinder.find_spec(name, path) is None]
    if missing:
        raise SystemExit(f"error: {host_note(missing)} (give the freeze the host's folder with --paths)")

# The packages and standard modules of the load, in its order.
IMPORTED = [
    "time", "datetime", "os", "tkinter", "tkinter.messagebox", "imageio", "imageio.v3", "pyautogui",
    "json", "pynput", "pynput.mouse", "PIL", "PIL.Image", "PIL.ImageTk", "numpy", "re", "math",
    "random", "decimal", "collections", "threading", "tkinter.simpledialog",
]


def pynput_backends(platform: str, chosen: str | None) -> list[str]:
    """pynput's backend for the platform being built, the one pynput itself
    picks at import, and the one PYNPUT_BACKEND names at freeze time when it
    names another (the frozen program then runs with it set too). Named here
    rather than found by importing pynput at freeze time, which fails without
    a display and leaves the backend out without a word."""
    names = ["darwin" if platform == "darwin" else "win32" if platform == "win32" else "xorg"]
    if chosen and chosen not in names:
        names.append(chosen)
    return [f"pynput.{part}.{prefix}{name}" for name in names
            for part, prefix in (("keyboard", "_"), ("mouse", "_"), ("_util", ""))]


check_host_services(sys.path)
hiddenimports = HOST_SERVICES + IMPORTED + pynput_backends(sys.platform, os.environ.get("PYNPUT_BACKEND"))
