"""The strategy's real clicks on the table page in Chromium: for every table,
on a screen of the reference size and on one of half that size, the clicks
land on the spots the page draws, as many on each as the strategy's chip
plans call for; a spot drawn a pixel off is caught. One browser a screen,
the page drawn afresh for each table."""
import json
import pathlib
import subprocess
import sys

import pytest

from host.table import simtable
from host.table.page import find_browser
from support import child_env

PROBE = pathlib.Path(__file__).with_name("page_probe.py")
TABLES = [name for group in simtable.TABLE_GROUPS.values() for name in group]

pytestmark = [pytest.mark.slow,
              pytest.mark.skipif(find_browser() is None, reason="needs Chromium")]


def probe(x_screen, tmp_path, size, runs, nudge=None):
    display = x_screen(*size)
    request = {"runs": runs, "nudge": nudge, "folder": str(tmp_path)}
    done = subprocess.run([sys.executable, str(PROBE), json.dumps(request)],
                          capture_output=True, text=True, timeout=240,
                          env=child_env(DISPLAY=display))
    assert done.returncode == 0, done.stderr[-3000:]
    report = json.loads(done.stdout.splitlines()[-1])
    assert report["screen"] == list(size)
    return report["runs"]


@pytest.mark.parametrize("size", [(1366, 768), (683, 384), (1024, 1024)],
                         ids=["1366x768", "683x384", "1024x1024"])
def test_every_tables_clicks_land_on_its_drawn_spots_as_the_chip_plans_say(
        x_screen, tmp_path, size):
    runs = probe(x_screen, tmp_path, size, [[name, 11 + i] for i, name in enumerate(TABLES)])
    assert [r["table"] for r in runs] == TABLES
    for run in runs:
        name = run["table"]
        assert run["bets"] >= 2, name
        assert run["counts"] == run["expected"], name
        assert run["counts"].get("none", 0) == run["missed"] == 0, name
        assert sorted(run["landing"]) == [], name
        assert run["refused"] == 0 and run["books_agree"], name
        sections = {s for s in run["counts"] if not s.startswith("chip:")}
        assert sections <= {"tier", "orphelins", "voisins"}, name


def test_a_spot_drawn_one_pixel_off_is_caught(x_screen, tmp_path):
    # the spot's box still holds the click, so the bet is taken: only the
    # landing on the drawn centre shows the fault
    (run,) = probe(x_screen, tmp_path, (1366, 768), [["Roulette", 1]],
                   nudge={"tier": [1, 0], "voisins": [0, -1]})
    assert run["counts"]["tier"] > 0 and run["counts"]["voisins"] > 0
    assert run["counts"] == run["expected"]
    assert sorted(run["landing"]) == [
        f"tier: {run['counts']['tier']} clicks -1,+0 px off the drawn centre",
        f"voisins: {run['counts']['voisins']} clicks +0,+1 px off the drawn centre"]
