"""click_on_section on real X screens: the window under the pointer gets the
click at the section's point, the host's table registers that section, and
the pointer is parked at the centre. Each screen size is its own Xvfb."""
import json
import pathlib
import subprocess
import sys

import pytest

from support import child_env, click_point

PROBE = pathlib.Path(__file__).with_name("screen_probe.py")
# the table and section of each click, its point from the shared table
REFERENCE = {key: click_point(*key) for key in [
    ("Roulette", "tier"),
    ("Immersive Roulette", "voisins"),
    ("Instant Roulette", "Voisins"),  # not a section: the fallback point
    ("BCGame Roulette", "orphelins"),
    ("Pragmatic Roulette Classic", "tier"),
    ("Pragmatic Roulette Classic", "orphelins"),
    ("Pragmatic Roulette Classic", "voisins"),
    ("Pragmatic Roulette Classic", "split"),
    ("StakeUs Roulette", "tier"),
    ("Live88 Roulette 1", "orphelins"),
    ("Live88 Roulette 1", "voisins"),
]}
NO_CLICK = {
    ("Live88 Roulette 1", "Tier"): "error",
    ("StakeUs Roulette", "other"): "error",
    ("Ghost Roulette", "tier"): "ValueError: unsupported table: 'Ghost Roulette'",
}


@pytest.fixture(scope="module", params=[(1366, 768), (683, 384)], ids=["1366x768", "683x384"])
def probe(request, x_screen):
    width, height = request.param
    display = x_screen(width, height)
    cases = [list(key) for key in [*REFERENCE, *NO_CLICK]]
    done = subprocess.run([sys.executable, str(PROBE), json.dumps(cases)], capture_output=True,
                          text=True, timeout=120, env=child_env(DISPLAY=display))
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout)
    assert report["screen"] == [width, height]
    return width, height, {(c["table"], c["section"]): c for c in report["cases"]}


def test_clicks_land_on_the_scaled_points_and_the_pointer_parks_at_the_centre(probe):
    width, height, cases = probe
    centre = (int(width / 2), int(height / 2))
    for key, (x, y) in REFERENCE.items():
        case = cases[key]
        expected = (x * width / 1366, y * height / 768)
        assert case["result"] is None, key
        assert len(case["presses"]) == 1, key
        px, py, button = case["presses"][0]
        assert button == 1
        assert abs(px - expected[0]) < 1 and abs(py - expected[1]) < 1, (key, case["presses"],
                                                                          expected)
        assert tuple(case["pointer"]) == centre, key


def test_the_table_registers_the_section_that_was_clicked(probe):
    _, _, cases = probe
    for (table, section), case in cases.items():
        if (table, section) in REFERENCE:
            expected = section if section in ("tier", "orphelins", "voisins") else None
            assert case["hit"] == expected, (table, section)


def test_no_click_and_no_pointer_move_without_a_point(probe):
    _, _, cases = probe
    for key, result in NO_CLICK.items():
        case = cases[key]
        assert case["result"] == result
        assert case["presses"] == [] and tuple(case["pointer"]) == (7, 9), key
