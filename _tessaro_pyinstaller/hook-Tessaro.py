"""What the strategy module imports while it loads.

Tessaro is an extension module: it imports everything from C, where
PyInstaller's analysis of bytecode sees nothing, so each import is named
here. ``Merovel`` imports only ``os`` and ``sys`` and needs no hook.
"""

import os
import sys

# The host's own modules, which the host puts on the freeze's search path.
HOST_SERVICES = ["Borvane", "Quorlin", "Vostrel"]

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


hiddenimports = HOST_SERVICES + IMPORTED + pynput_backends(sys.platform, os.environ.get("PYNPUT_BACKEND"))
