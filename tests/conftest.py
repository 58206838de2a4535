"""Test session set-up: an X screen for the modules that need one, and the
stand-in host on the import path.

The strategy module imports pyautogui and pynput while it loads, and both
talk to an X server. When no display is set, a private Xvfb screen of the
reference size (1366x768) is started before collection and stopped at exit.
Should that screen (or the one the suite was given) stop answering partway,
the suite stops at the first test that fails: every test after it would fail
the same way.
"""
import os
import pathlib
import sys
import threading

ROOT = pathlib.Path(__file__).resolve().parent.parent
if str(ROOT) not in sys.path:
    sys.path.insert(0, str(ROOT))
TESTS = pathlib.Path(__file__).resolve().parent
if str(TESTS) not in sys.path:
    sys.path.insert(0, str(TESTS))

import pytest  # noqa: E402

import host  # noqa: E402,F401  (puts the host's services on the path)
from host.screen import xscreen  # noqa: E402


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

#: The suite's own display, and the cookie file that opens it (a test may
#: point XAUTHORITY elsewhere while it runs).
SCREEN = os.environ.get("DISPLAY")
AUTHORITY = os.environ.get("XAUTHORITY")
#: How long a screen has to take a client: a frozen server never answers.
SCREEN_WAIT = 10.0
_failed = set()


def _screen_answers() -> bool:
    answer = []
    probe = threading.Thread(target=lambda: answer.append(xscreen.display_opens(SCREEN)),
                             daemon=True)
    probe.start()
    probe.join(SCREEN_WAIT)
    return answer == [True]


def pytest_runtest_logreport(report):
    """After a test that failed (once its fixtures are undone), the suite's
    screen is asked whether it still answers; one that does not stops the
    suite with one line that names it. A test that passes costs nothing."""
    if report.failed:
        _failed.add(report.nodeid)
    if report.when != "teardown" or report.nodeid not in _failed or not SCREEN:
        return
    _failed.discard(report.nodeid)
    if _screen_answers():
        return
    # the cookie file the environment names now may not open the suite's
    # screen (a test left it pointing elsewhere): the suite's own file then;
    # one that does open it is left alone, since the host's private screens
    # keep their cookies in the file it names
    if AUTHORITY is not None:
        os.environ["XAUTHORITY"] = AUTHORITY
    if not _screen_answers():
        pytest.exit(f"the tests' X screen {SCREEN} stopped answering; the tests stop here",
                    returncode=3)


@pytest.fixture(scope="session")
def tessaro():
    """The strategy module, loaded on the suite's screen with the stand-in
    host's services."""
    import Tessaro

    return Tessaro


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
