"""The table page reads at any amount on every table's layout: Chromium draws
a state of the table and the page's own boxes are measured where they are
drawn. The panel's texts stay inside the panel, the texts beside it stay off
it and on the screen, the ledger's columns stay in line and the rows it
leaves out are counted, and a click's mark sits beside the spot's label."""
import html
import http.server
import json
import os
import re
import subprocess
import threading

import pytest

from host.table import simtable
from host.table.page import browser as browser_mod
from host.table.page import layout as layout_mod
from host.table.page import server as server_mod
from host.table.page import state as state_mod

BROWSER = browser_mod.find()
SCREEN = (1366, 768)   # the play screen's

#: Run in the page beside its own script: once the state is drawn, a click's
#: mark is made on each spot as a click there makes it, and every text's and
#: mark's box is written into the page for the test to read.
MEASURE = """
"use strict";
function box(node) {
  const b = node.getBBox();
  return [b.x, b.y, b.x + b.width, b.y + b.height];
}
function measure() {
  if (!document.querySelector(".ledger text")) return setTimeout(measure, 20);
  const texts = [...document.querySelectorAll("svg text")].filter((t) => t.textContent)
      .map((t) => ({text: t.textContent, box: box(t), at: [+t.getAttribute("x"),
                    +t.getAttribute("y")], ledger: t.closest(".ledger") !== null,
                    size: +t.getAttribute("font-size"), length: t.getComputedTextLength()}));
  const marks = [];
  for (const spot of document.querySelectorAll("[data-spot]")) {
    const b = spot.getBoundingClientRect();
    mark(b.left + b.width / 2, b.top + b.height / 2, b);
    marks.push({spot: spot.getAttribute("data-spot"), box: box(parts.marks.lastChild)});
  }
  const pre = document.createElement("pre");
  pre.id = "measured";
  pre.textContent = JSON.stringify({texts, marks, panel: box(document.querySelector(".panel"))});
  document.body.appendChild(pre);
}
measure();
"""


def _snapshot(table, currency, amount, screen=SCREEN, rows=state_mod.LEDGER_ROWS + 1):
    """A state of the table at the betting phase of a long run whose every
    amount is `amount` (cents): the ledger full, a spot bet on with two chips."""
    chips = simtable.currency(currency).chips
    spins = [9990 + i for i in range(rows)]
    ledger = [{"spin": s, "number": 36 - i % 37, "sections": ["orphelins"], "staked": amount,
               "paid": amount * (i % 2), "missed": i % 3} for i, s in enumerate(spins)]
    return state_mod.Snapshot(
        table=table, currency=currency, phase="betting", spin=spins[-1] + 1, now=99999.9,
        ends_at=100012.5, shown=33, last=[33, 0, 17, 26, 8, 19, 1, 32, 4, 21, 2, 25],
        maximum=amount / 100, minimum=chips[0] / 100, selected_chip=chips[-1],
        placed={"orphelins": {str(chips[-1]): 120, str(chips[-2]): 3}},
        balance=amount, initial=amount, staked=amount, paid=amount, refused=12, missed=345,
        bets_settled=spins[-1], ledger=ledger[-state_mod.LEDGER_ROWS:],
        ledger_earlier=len(ledger) - state_mod.LEDGER_ROWS,
    ).drawn_with({"id": 1, **layout_mod.page_layout(table, currency, screen)})


class _Page(http.server.BaseHTTPRequestHandler):
    """The page's own files, the measuring script beside its script, and
    one state, then the end of the table."""
    state: dict = {}

    def do_GET(self):
        name = self.path.lstrip("/").split("?")[0]
        if name == "":
            body = (server_mod.STATIC / "table.html").read_text().replace(
                "</head>", '<script src="measure.js" defer></script>\n</head>')
        elif name in ("table.js", "table.css"):
            body = (server_mod.STATIC / name).read_text()
        elif name == "measure.js":
            body = MEASURE
        elif name == "state":
            first = self.path.endswith("after=0")
            body = json.dumps({"version": 1 if first else 2,
                               "state": self.state if first else {"closed": True}})
        else:
            return self.send_error(404)
        self._answer(body.encode())

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        self._answer(b"")

    def _answer(self, body):
        self.send_response(200)
        kind = {"js": "text/javascript", "css": "text/css"}.get(self.path.rsplit(".")[-1],
                                                               "text/html")
        self.send_header("Content-Type", kind + "; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def _drawn(snapshot, profile, screenshot=None):
    screen = snapshot.layout["screen"]
    """What Chromium drew of `snapshot`: the measured boxes."""
    handler = type("Page", (_Page,), {"state": snapshot.to_json()})
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "PYTHONMALLOC")}
    env["HOME"] = str(profile)
    shot = [f"--screenshot={screenshot}"] if screenshot else ["--dump-dom"]
    try:
        out = subprocess.run([BROWSER, "--headless", "--no-sandbox", "--disable-gpu",
                              "--no-first-run", f"--user-data-dir={profile}",
                              "--force-device-scale-factor=1", "--hide-scrollbars",
                              f"--window-size={screen[0]},{screen[1]}",
                              "--virtual-time-budget=10000", *shot,
                              f"http://127.0.0.1:{server.server_address[1]}/"],
                             capture_output=True, text=True, timeout=90, env=env)
    except (OSError, subprocess.TimeoutExpired) as exc:
        pytest.skip(f"Chromium cannot start here: {exc}")
    finally:
        server.shutdown()
        server.server_close()
    if screenshot:
        return None
    found = re.search(r'<pre id="measured">(.*?)</pre>', out.stdout, re.S)
    assert found, f"the page drew nothing measurable: {out.stderr.strip()[-300:]}"
    return json.loads(html.unescape(found.group(1)))


def _inside(inner, outer, slack=0.5):
    return (inner[0] >= outer[0] - slack and inner[1] >= outer[1] - slack
            and inner[2] <= outer[2] + slack and inner[3] <= outer[3] + slack)


def _overlap(a, b):
    return a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3]


AMOUNTS = {"0.10": ("USD", 10), "100,000": ("JPY", 10_000_000),
           "10,000,000": ("JPY", 1_000_000_000)}
#: Every table at every amount on the play screen, and a table of each group
#: at the largest amount on a smaller and a larger screen; the first table of
#: each group on the play screen is in the quick checks, the others are slow.
FIRST = [names[0] for names in simtable.TABLE_GROUPS.values()]
CASES = [pytest.param(table, *AMOUNTS[a], SCREEN, id=f"{table}-{a}",
                      marks=() if table in FIRST else pytest.mark.slow)
         for table in simtable.TABLE_MAXIMUM for a in AMOUNTS] + [
    pytest.param(name, *AMOUNTS["10,000,000"], size, id=f"{name}-{size[0]}x{size[1]}",
                 marks=pytest.mark.slow)
    for name in FIRST for size in [(1024, 768), (1920, 1080)]]


@pytest.mark.skipif(BROWSER is None, reason="needs Chromium (Debian package chromium)")
@pytest.mark.parametrize("table,currency,amount,size", CASES)
def test_the_page_reads_at_any_amount_on_every_layout(tmp_path, table, currency, amount, size):
    drawn = _drawn(_snapshot(table, currency, amount, size), tmp_path / "profile")
    panel, screen = drawn["panel"], [0, 0, *size]

    def in_panel(t):
        return panel[0] <= t["at"][0] <= panel[2] and panel[1] <= t["at"][1] <= panel[3]
    for t in drawn["texts"]:
        if in_panel(t):
            assert _inside(t["box"], panel), f"{t['text']!r} runs through the panel's border"
        else:
            assert _inside(t["box"], screen), f"{t['text']!r} runs off the screen"
            assert not _overlap(t["box"], panel), f"{t['text']!r} crosses the panel"
    beside = [t for t in drawn["texts"] if not in_panel(t)]
    for i, a in enumerate(beside):
        for b in beside[i + 1:]:
            assert not _overlap(a["box"], b["box"]), f"{a['text']!r} covers {b['text']!r}"

    ledger = [t for t in drawn["texts"] if t["ledger"]]
    heading, rows, earlier = ledger[0]["text"], ledger[1:-1], ledger[-1]["text"]
    assert earlier == "\u2026 1 earlier" and len(rows) == state_mod.LEDGER_ROWS
    # one size and one pitch for all: columns in characters are columns on the screen
    assert len({t["size"] for t in ledger[:-1]}) == 1
    pitch = [t["length"] / len(t["text"]) for t in ledger[:-1]]
    assert max(pitch) - min(pitch) < 0.01 * max(pitch)
    for name in ("stake", "paid"):   # each amount ends under its heading
        end = heading.index(name) + len(name)
        assert all(r["text"][end - 3] == "." and r["text"][end:end + 1] in ("", " ")
                   for r in rows), name
    words = [t["box"] for t in drawn["texts"] if not in_panel(t)]
    for m in drawn["marks"]:
        assert not any(_overlap(m["box"], w) for w in words), f"{m['spot']}'s mark covers a label"


def test_the_table_counts_the_ledger_rows_it_leaves_out(vclock):
    table = simtable.SimTable("Roulette", seed=3, clock=vclock)
    table.start()
    table.select_chip("USD", 0.1)
    bets = state_mod.LEDGER_ROWS + 3
    while len(table.settled()) < bets:
        ph = table.phase()
        if ph.name == simtable.BETTING and ph.spin not in table.ledger:
            table.place("tier")
        vclock.advance(1)
    snap = state_mod.snapshot(table, 10000)
    spins = [r.spin for r in table.settled()]
    assert [r["spin"] for r in snap.ledger] == spins[-state_mod.LEDGER_ROWS:]
    assert snap.ledger_earlier == bets - state_mod.LEDGER_ROWS
