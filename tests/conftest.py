"""Test session set-up: an X screen for the modules that need one, and the
stand-in host on the import path.

The strategy module imports pyautogui and pynput while it loads, and both
talk to an X server. When no display is set, a private Xvfb screen of the
reference size (1366x768) is started before collection and stopped at exit.
"""
import os
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
if str(ROOT) not in sys.path:
    sys.path.insert(0, str(ROOT))
TESTS = pathlib.Path(__file__).resolve().parent
if str(TESTS) not in sys.path:
    sys.path.insert(0, str(TESTS))

import pytest  # noqa: E402

import host  # noqa: E402,F401  (puts the host's services on the path)
from host import xscreen  # noqa: E402


def ensure_display():
    if os.environ.get("DISPLAY"):
        return
    try:
        xscreen.private_display()
    except xscreen.NoDisplay as error:
        pytest.exit(f"no X display for the tests: {error}", returncode=3)


# At import, not in a hook: the conftest files of the folders below, loaded
# before any hook runs, may import the strategy module already.
ensure_display()


@pytest.fixture(scope="module")
def x_screen():
    """x_screen(width, height): the display of a new virtual X screen of that
    size, for tests that need a screen of their own; stopped after the
    module's tests."""
    started = []

    def start(width, height):
        screen = xscreen.VirtualScreen(width, height)
        display = screen.start()
        started.append(screen)
        return display

    yield start
    for screen in started:
        screen.stop()
