"""Test session set-up: an X screen for the modules that need one, and the
stand-in host on the import path.

The strategy module imports pyautogui and pynput while it loads, and both
talk to an X server. When no display is set, a private Xvfb screen of the
reference size (1366x768) is started before collection and stopped at exit.
"""
import atexit
import os
import pathlib
import shutil
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
HOST = ROOT / "host"
if str(HOST) not in sys.path:
    sys.path.insert(0, str(HOST))
TESTS = pathlib.Path(__file__).resolve().parent
if str(TESTS) not in sys.path:
    sys.path.insert(0, str(TESTS))


def start_xvfb(width=1366, height=768):
    """Starts Xvfb on a free display; returns (display, process). Raises on failure."""
    if shutil.which("Xvfb") is None:
        raise RuntimeError("Xvfb is not installed (Debian package xvfb)")
    for number in range(90, 200):
        if os.path.exists(f"/tmp/.X11-unix/X{number}") or os.path.exists(f"/tmp/.X{number}-lock"):
            continue
        process = subprocess.Popen(
            ["Xvfb", f":{number}", "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        )
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if process.poll() is not None:
                break
            if os.path.exists(f"/tmp/.X11-unix/X{number}"):
                return f":{number}", process
            time.sleep(0.05)
        process.kill()
    raise RuntimeError("could not start Xvfb on any display")


def ensure_display():
    if os.environ.get("DISPLAY"):
        return
    try:
        display, process = start_xvfb()
    except RuntimeError as error:
        import pytest
        pytest.exit(f"no X display for the tests: {error}", returncode=3)
    os.environ["DISPLAY"] = display
    atexit.register(process.terminate)


# At import, not in a hook: the conftest files of the folders below, loaded
# before any hook runs, may import the strategy module already.
ensure_display()
