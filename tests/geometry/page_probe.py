"""Plays live runs of the strategy at tables shown on the table page, in one
browser on the X screen named by DISPLAY (the page is drawn afresh for each
table), and reports as JSON on stdout, a run each: the clicks the page
counted per spot, the clicks the strategy's chip plans call for, and where
the clicks landed on the drawn spots.

Run as a program: python page_probe.py '{"runs": [[table, seed], ...],
"nudge": {section: [dx, dy]} or null, "folder": path}'

`nudge` draws those section spots that many reference pixels off the
table's points, as a page with a scaling fault would draw them.
"""
import json
import os
import pathlib
import sys
from collections import Counter

import pyautogui

import Borvane
import Quorlin
import Tessaro
from host.table import clock, simtable
from host.table.page import TablePage, layout


def nudged(shift):
    plain = layout.section_spots

    def spots(name):
        points = plain(name)
        for section, (dx, dy) in shift.items():
            x, y = points[section]
            points[section] = (x + dx, y + dy)
        return points
    return spots


class Plans:
    """What the strategy meant to click: the chip plan of each betting phase
    and the section of each of its section clicks, as it asked for them."""

    def __init__(self):
        self.expected = Counter()
        self.plan = None
        self.phase_clicks = []

    def combination(self, find):
        def spy(casino, table, currency, unit, version):
            self.close_phase()
            self.plan = find(casino, table, currency, unit, version)
            return self.plan
        return spy

    def section_click(self, click):
        def spy(casino, table, section):
            self.phase_clicks.append(section)
            return click(casino, table, section)
        return spy

    def close_phase(self):
        if self.plan is None:
            return
        (section,) = set(self.phase_clicks)         # one section a phase
        for chip, count in self.plan.items():
            self.expected[f"chip:{simtable.to_cents(chip)}"] += 1
            self.expected[section] += count
        self.plan, self.phase_clicks = None, []


def play(page, name, seed, folder):
    c = clock.VirtualClock()
    table = simtable.SimTable(name, seed=seed, clock=c)
    page.show(table, 100)
    Borvane.configure(reset=True, page=page, db_path=folder / "records.db",
                      outbox=folder / "outbox", speak=False)
    plans = Plans()
    find, click = Borvane.find_best_combination, Tessaro.click_on_section
    Borvane.find_best_combination = plans.combination(find)
    Tessaro.click_on_section = plans.section_click(click)
    Tessaro.time = c
    try:
        Tessaro.Tessaro_Strategy("Probe Casino", name, "USD", 0.5, 100, 10, 50, 1,
                                 "player@example.com", 1, False)
    finally:
        Borvane.find_best_combination, Tessaro.click_on_section = find, click
    plans.close_phase()
    final = Borvane.records_db().last_run()["balance"]
    return {"table": name, "seed": seed, "counts": page.counts,
            "expected": dict(plans.expected), "landing": page.landing_problems(),
            "missed": table.missed, "refused": table.refused,
            "bets": len([r for r in table.settled() if r.bets]),
            "books_agree": table.books_agree(100, final)}


def main(request):
    folder = pathlib.Path(request["folder"])
    if request.get("nudge"):
        layout.section_spots = nudged(request["nudge"])
    Quorlin.configure(reset=True, headless=True, out_dir=folder / "graphs")
    screen = tuple(pyautogui.size())
    page = TablePage(os.environ["DISPLAY"], screen)
    try:
        runs = [play(page, name, seed, folder) for name, seed in request["runs"]]
    finally:
        page.close()
    print(json.dumps({"screen": list(screen), "runs": runs}))


if __name__ == "__main__":
    main(json.loads(sys.argv[1]))
