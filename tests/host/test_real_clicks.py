"""Real clicks on an X screen reach both the screen and the table."""

import json
import os
import shutil
import subprocess
import sys
import textwrap

import pytest

import Borvane
from host.table import simtable

pytestmark = pytest.mark.skipif(not os.environ.get("DISPLAY"), reason="needs an X display")

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# outside tools run without the interpreter's preloaded libraries
_PLAIN_ENV = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}


@pytest.fixture
def screen_window():
    """A window covering the screen that records the button presses it gets."""
    import tkinter

    import pyautogui

    if tuple(pyautogui.size()) != (1366, 768):
        pytest.skip("needs a 1366x768 screen")
    root = tkinter.Tk()
    root.overrideredirect(True)
    root.geometry("1366x768+0+0")
    presses = []
    root.bind("<ButtonPress>", lambda e: presses.append((e.num, e.x_root, e.y_root)))
    for _ in range(50):
        root.update()
        if root.winfo_viewable():
            break

    def pump(count):
        for _ in range(2000):
            root.update()
            if len(presses) >= count:
                break
        return presses

    yield pump
    root.destroy()


@pytest.mark.parametrize("point,section", [
    ((1082.0, 666.0), "tier"),
    ((1157.0, 666.0), "orphelins"),
    ((1216.0, 666.0), "voisins"),
    ((1276.0, 666.0), None),
    ((400.5, 100.25), None),
])
def test_click_at_is_a_real_click_and_the_table_takes_it(
        active, names, screen_window, point, section):
    Borvane.configure(click_real=True)
    assert Borvane.can_I_bet(*names)
    Borvane.click_at_base_unit(*names, "USD", 1, 0, 0, 1)
    Borvane.click_at(*point)
    presses = screen_window(1)
    assert presses == [(1, int(point[0]), int(point[1]))]
    assert Borvane.mouse_controller.position == (int(point[0]), int(point[1]))
    staked = active.ledger[1].staked if 1 in active.ledger else 0
    assert staked == (100 * simtable.CHIPS_PER_CLICK[section] if section else 0)


def test_mouse_controller_parks_the_pointer(screen_window):
    Borvane.mouse_controller.position = (683.0, 384.0)
    assert Borvane.mouse_controller.position == (683, 384)
    if shutil.which("xdotool"):
        out = subprocess.run(["xdotool", "getmouselocation"], capture_output=True,
                             text=True, timeout=10, check=True, env=_PLAIN_ENV).stdout
        assert out.startswith("x:683 y:384 ")
    assert screen_window(0) == []                   # a move is no click


_HALF_SCREEN_SCRIPT = textwrap.dedent("""
    import json, os, sys
    sys.path.insert(0, sys.argv[1])
    import host
    from host.screen import xscreen
    with xscreen.VirtualScreen(683, 384) as screen:
        os.environ["DISPLAY"] = screen.display
        import Borvane, subprocess
        from host.table import clock, simtable
        c = clock.VirtualClock()
        t = simtable.SimTable("Immersive Roulette", seed=1, clock=c)
        Borvane.configure(table=t, click_real=True)
        assert Borvane.can_I_bet("c", "Immersive Roulette")
        Borvane.click_at_base_unit("c", "Immersive Roulette", "USD", 0.5, 0, 0, 1)
        Borvane.click_at(608.0, 333.0)      # the voisins spot at half size
        Borvane.click_at(541.0, 100.0)      # nothing there
        env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
        where = subprocess.run(["xdotool", "getmouselocation"], capture_output=True,
                               text=True, timeout=10, env=env).stdout.split()[:2]
        print(json.dumps({"size": list(Borvane.screen_size()), "where": where,
                          "sections": [e.detail["section"] for e in t.events_of("click")],
                          "staked": t.ledger[1].staked}))
""")


@pytest.mark.skipif(not (shutil.which("Xvfb") and shutil.which("xdotool")),
                    reason="needs Xvfb and xdotool")
def test_clicks_on_a_half_size_screen():
    out = subprocess.run([sys.executable, "-c", _HALF_SCREEN_SCRIPT, ROOT],
                         capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    result = json.loads(out.stdout.strip().splitlines()[-1])
    assert result == {"size": [683, 384], "where": ["x:541", "y:100"],
                      "sections": ["voisins", None], "staked": 450}
