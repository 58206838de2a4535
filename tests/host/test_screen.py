"""Where `python -m host play` clicks: on a private virtual screen unless the
user names a display, and then only after a count-down that Ctrl-C stops.
Each case runs the command line in a child process, as a user would."""

import os
import pathlib
import select
import shutil
import signal
import subprocess
import sys
import time

import pytest

from support import ROOT, child_env

pytestmark = pytest.mark.skipif(shutil.which("Xvfb") is None, reason="needs Xvfb")


def _env(tmp_path, **changes):
    env = child_env(XDG_DATA_HOME=str(tmp_path / "data"))
    for name, value in changes.items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    return env


def _host(*args, env, timeout=120):
    return subprocess.run([sys.executable, "-m", "host", *args], cwd=ROOT, env=env,
                          capture_output=True, text=True, timeout=timeout)


PLAY = ("play", "--virtual-clock", "--seed", "3")


@pytest.mark.parametrize("display", [None, ":6543"], ids=["bare-terminal", "display-set"])
def test_play_clicks_on_a_private_screen_by_default(tmp_path, display):
    """With no display, and with one set (here one that does not even
    answer), the run plays on a screen of its own; --hold does not wait for a
    window there."""
    out = _host(*PLAY, "--hold", env=_env(tmp_path, DISPLAY=display), timeout=60)
    assert out.returncode == 0, out.stderr
    lines = out.stdout.splitlines()
    assert lines[0].startswith("playing on a private virtual screen :")
    assert "your own screen and pointer are left alone" in lines[0]
    assert lines[1].startswith("--hold ignored: the graph window would be on the private "
                               "screen, where nobody can see it")
    assert any(x.startswith("outcome: Won after ") for x in lines)
    (png,) = (tmp_path / "data" / "borvane" / "graphs").glob("*.png")
    assert f"balance picture: {png}" in lines


@pytest.mark.skipif(not os.environ.get("DISPLAY"), reason="needs an X display")
def test_a_named_display_is_announced_and_the_count_down_can_be_stopped(tmp_path):
    child = subprocess.Popen([sys.executable, "-m", "host", "play", "--virtual-clock",
                              "--display", os.environ["DISPLAY"], "--countdown", "30"],
                             cwd=ROOT, env=_env(tmp_path), stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
    seen = b""
    deadline = time.monotonic() + 60
    while b"Ctrl-C" not in seen and time.monotonic() < deadline:
        ready, _, _ = select.select([child.stdout], [], [], 1)
        if ready:
            seen += os.read(child.stdout.fileno(), 4096)
    child.send_signal(signal.SIGINT)
    _, err = child.communicate(timeout=30)
    assert child.returncode == 130
    assert seen.startswith(f"playing on YOUR display {os.environ['DISPLAY']}: the strategy "
                           "will move and click the pointer there.".encode())
    assert b"stopped before anything was clicked" in err
    assert not (tmp_path / "data" / "borvane" / "records.sqlite3").exists()


@pytest.mark.skipif(not os.environ.get("DISPLAY"), reason="needs an X display")
def test_a_named_display_is_played_on_after_the_count_down(tmp_path):
    out = _host(*PLAY, "--display", os.environ["DISPLAY"], "--countdown", "0",
                "--no-live-stats", env=_env(tmp_path))
    assert out.returncode == 0, out.stderr
    assert out.stdout.startswith(f"playing on YOUR display {os.environ['DISPLAY']}")
    assert "private virtual screen" not in out.stdout


@pytest.mark.parametrize("display", [None, ":6543"], ids=["no-display", "display-set"])
def test_the_screen_launcher_passes_the_exit_status(display):
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    if display:
        env["DISPLAY"] = display
    out = subprocess.run([str(pathlib.Path(ROOT) / "scripts" / "xscreen"), "sh", "-c",
                          'echo "$DISPLAY"; exit 7'], env=env, capture_output=True,
                         text=True, timeout=60)
    assert out.returncode == 7
    shown = out.stdout.strip()
    assert shown == display if display else shown.startswith(":")


def test_the_screen_launcher_prints_its_usage():
    out = subprocess.run([str(pathlib.Path(ROOT) / "scripts" / "xscreen"), "--help"],
                         capture_output=True, text=True, timeout=60)
    assert out.returncode == 0
    assert out.stdout.startswith("usage: scripts/xscreen COMMAND [ARGS...]")


_WHO_MAY_CONNECT = """
import os, sys
from host.screen import xscreen
number = int(os.environ["DISPLAY"][1:])
print(number, xscreen.display_opens(os.environ["DISPLAY"]))
"""


@pytest.mark.skipif(shutil.which("xdotool") is None, reason="needs xdotool")
def test_a_private_screen_is_on_a_number_no_desktop_uses_and_open_only_to_its_cookie():
    """Another local user, who lacks the cookie, can neither watch nor click."""
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "XAUTHORITY")}
    env["PYTHONPATH"] = ROOT
    script = ("import os, subprocess, sys\n"
              "mine = subprocess.run([sys.executable, '-c', sys.argv[1]], capture_output=True,"
              " text=True).stdout.split()\n"
              "theirs = subprocess.run(['xdotool', 'getmouselocation'], capture_output=True,"
              " text=True, env=dict(os.environ, XAUTHORITY=os.devnull))\n"
              "print(*mine, theirs.returncode,"
              " oct(os.stat(os.environ['XAUTHORITY']).st_mode & 0o777))\n")
    out = subprocess.run([str(pathlib.Path(ROOT) / "scripts" / "xscreen"), sys.executable, "-c",
                          script, _WHO_MAY_CONNECT], env=env, capture_output=True, text=True,
                         timeout=60)
    assert out.returncode == 0, out.stderr
    number, opens, stranger, mode = out.stdout.split()
    assert int(number) >= 200 and opens == "True"
    assert stranger != "0" and mode == "0o600"


def _close_window(name):
    found = subprocess.run(["xdotool", "search", "--name", name], capture_output=True,
                           text=True, timeout=30).stdout.split()
    assert found, f"no window named {name!r}"
    return subprocess.run(["xdotool", "windowclose", found[0]], timeout=30).returncode


@pytest.mark.skipif(not (os.environ.get("DISPLAY") and shutil.which("xdotool")),
                    reason="needs an X display and xdotool")
def test_a_held_window_destroyed_from_outside_still_ends_with_the_summary(tmp_path):
    """`xdotool windowclose` destroys the window under Tk's feet; the run still
    prints its summary and ends well."""
    hold = b"[Quorlin] the graph window stays open: close the graph window to finish"
    child = subprocess.Popen([sys.executable, "-m", "host", *PLAY, "--display",
                              os.environ["DISPLAY"], "--countdown", "0", "--hold", "--no-click"],
                             cwd=ROOT, env=_env(tmp_path), stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
    seen = b""
    deadline = time.monotonic() + 90
    while hold not in seen and time.monotonic() < deadline:
        ready, _, _ = select.select([child.stdout], [], [], 1)
        if ready:
            seen += os.read(child.stdout.fileno(), 4096)
    assert hold in seen, seen
    assert _close_window("Live Stats") == 0
    out, err = child.communicate(timeout=60)
    assert child.returncode == 0, err
    lines = (seen + out).decode().splitlines()
    assert any(x.startswith("outcome: Won after ") for x in lines)
    assert lines[-1] == "ledger and books agree: final balance == initial + table net"


INNER_SUITE = '''
import os
import signal
import time

from host.screen import xscreen


def test_before():
    assert xscreen.display_opens(os.environ["DISPLAY"])


def test_the_screen_stops():
    os.kill(int(os.environ["SCREEN_PID"]), signal.SIGKILL)
    while xscreen.display_opens(os.environ["DISPLAY"]):
        time.sleep(0.05)
    assert xscreen.display_opens(os.environ["DISPLAY"])


def test_after():
    assert xscreen.display_opens(os.environ["DISPLAY"])


def test_after_that():
    assert xscreen.display_opens(os.environ["DISPLAY"])
'''


def test_the_tests_stop_at_once_when_their_screen_stops_answering(tmp_path):
    from host.screen import xscreen
    (tmp_path / "test_inner.py").write_text(INNER_SUITE)
    screen = xscreen.VirtualScreen(320, 200)
    display = screen.start()
    try:
        env = child_env([ROOT / "tests"], DISPLAY=display, SCREEN_PID=str(screen.proc.pid))
        out = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider",
                              "-p", "conftest", "test_inner.py"], cwd=tmp_path, env=env,
                             capture_output=True, text=True, timeout=120)
    finally:
        screen.stop()
    assert out.returncode == 3, out.stdout
    assert f"the tests' X screen {display} stopped answering; the tests stop here" in out.stdout
    assert "1 failed, 1 passed" in out.stdout and "test_after" not in out.stdout
