"""The table as a page in Chromium: its server answers only under the run's
token and only on loopback; the table takes a bet only from a click the
page received; `play` on the page bets as it did without it, and a browser
that cannot start or dies mid-run ends the run with one error line."""
import errno
import glob
import http.client
import itertools
import json
import os
import re
import signal
import socket
import threading
import time
import types
import urllib.request

import pytest

import Borvane
from host.commands import play
from host.table import clock, simtable
from host.table import page as tablepage
from host.table.page import browser as browser_mod
from host.table.page import capture
from host.table.page import layout as layout_mod
from host.table.page import page as page_mod
from host.table.page import server as server_mod
from host.table.page import state as state_mod
from host.table.page.server import PageServer

BROWSER = tablepage.find_browser()
needs_browser = pytest.mark.skipif(BROWSER is None or not os.environ.get("DISPLAY"),
                                   reason="needs Chromium and an X display")


# ----- the server ------------------------------------------------------------------

def _ask(server, method, path, body=None, host=None):
    conn = http.client.HTTPConnection(*server.address[:2], timeout=10)
    headers = {"Host": host} if host else {}
    if body is not None:
        headers["Content-Type"] = "application/json"
    conn.request(method, path, body=body, headers=headers)
    answer = conn.getresponse()
    return answer.status, answer.read()


@pytest.fixture
def server():
    s = PageServer()
    yield s
    s.close()


@pytest.mark.parametrize("method,path", [
    ("GET", "/"), ("GET", "/table.js"), ("GET", "/state"), ("POST", "/click"),
    ("GET", "/{wrong}/"), ("GET", "/{short}/table.js"), ("POST", "/{wrong}/click"),
    ("GET", "/{token}/../table.js"), ("GET", "/{token}/static/table.js"),
    ("PUT", "/{token}/click"), ("DELETE", "/{token}/"), ("GET", "/{token}"),
])
def test_the_server_answers_nothing_without_the_token(server, method, path):
    token = server.token
    path = path.format(token=token, wrong=token[::-1], short=token[:-1])
    status, body = _ask(server, method, path, body=b'{"x": 1}' if method != "GET" else None)
    assert (status, body) == (404, b"")
    assert server.clicks.empty()


def test_the_server_listens_on_loopback_only_and_serves_only_its_own_host_name(server):
    assert server.address[0] == "127.0.0.1"
    assert server.url.startswith(f"http://127.0.0.1:{server.address[1]}/{server.token}/")
    assert len(server.token) >= 32
    ok, page = _ask(server, "GET", f"/{server.token}/")
    assert ok == 200 and b'<script src="table.js"' in page
    # a page of another site whose name points at this machine has no way in
    assert _ask(server, "GET", f"/{server.token}/", host="attacker.example:80")[0] == 404
    assert _ask(server, "POST", f"/{server.token}/click", body=b"x" * (65 * 1024))[0] == 413
    assert _ask(server, "POST", f"/{server.token}/ready", body=b'{"x": 1}')[0] == 204
    assert server.ready == {"x": 1}


def test_every_file_of_the_page_forbids_outside_loads(server):
    for name in ("", "table.js", "table.css"):
        conn = http.client.HTTPConnection(*server.address[:2], timeout=10)
        conn.request("GET", f"/{server.token}/{name}")
        answer = conn.getresponse()
        answer.read()
        assert answer.status == 200
        assert "default-src 'none'" in answer.getheader("Content-Security-Policy")
    scripts = (tablepage.server.STATIC / "table.js").read_text()
    assert "http" not in re.sub(r'"http://www\.w3\.org/2000/svg"', "", scripts)


def test_the_page_long_poll_answers_a_newer_state_and_records_what_was_drawn(server):
    assert server.publish({"n": 1}) == 1
    assert server.publish({"n": 1}) == 1             # the same state is no new one
    status, body = _ask(server, "GET", f"/{server.token}/state?after=0")
    assert status == 200 and json.loads(body) == {"version": 1, "state": {"n": 1}}
    server.publish({"n": 2})
    _ask(server, "GET", f"/{server.token}/state?after=1")
    assert server.drawn == 1


def _post(server, route, report):
    """A report posted as any local process that knows the page's address
    can post it; its answer's status."""
    request = urllib.request.Request(f"{server.url}{route}", data=json.dumps(report).encode(),
                                     headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=10) as answer:
            return answer.status
    except urllib.error.HTTPError as exc:
        return exc.code


LAYOUT = {"id": 4, **layout_mod.page_layout("Roulette", "USD", (1366, 768))}
#: A report of a click at (600, 540) on the tier spot, as the page sends it.
ON_TIER = {"seq": 1, "layout": 4, "x": 600, "y": 540, "sx": 600, "sy": 540, "button": 0,
           "spot": "tier", "centre": [600.5, 540.25], "counts": {"tier": 1}}


@pytest.mark.parametrize("change", [
    {"x": 601, "sx": 601}, {"y": 539}, {"sx": 0, "sy": 0}, {"layout": 3}, {"layout": True},
    {"x": None}, {"x": "600"}, {"x": float("inf")}, {"centre": [None, 0]}, {"centre": [1]},
    {"centre": None}, {"spot": "zero"}, {"spot": ["tier"]}, {"counts": None},
    {"counts": {"tier": "1"}}, {"counts": {"elsewhere": 1}},
], ids=lambda c: json.dumps(c))
def test_a_click_report_is_taken_only_at_the_pending_press_once(server, change):
    assert _post(server, "click", ON_TIER) == 409            # no press of the host's yet
    server.expect_press(LAYOUT, (600, 540))
    forged = {**ON_TIER, **change}
    for key in [k for k, v in change.items() if v is None and k in ("x", "y")]:
        del forged[key]                                      # a report with no coordinates
    assert _post(server, "click", forged) == 409
    assert server.clicks.empty()
    assert _post(server, "click", {**ON_TIER, "x": 600.75}) == 204   # the press's pixel
    assert _post(server, "click", ON_TIER) == 409                   # once
    server.end_press()
    assert server_mod.queued(server.clicks) == [{**ON_TIER, "x": 600.75}]
    assert server.refused == 3


def test_the_pages_fault_reports_are_kept_to_a_bounded_number(server):
    for n in range(server_mod.MAX_FAULTS + 5):
        assert _post(server, "fault", {"message": f"TypeError {n}\n  at render"}) == 204
    assert len(server.faults) == server_mod.MAX_FAULTS and server.faults_seen == 15
    assert server.faults[0] == "TypeError 0\n  at render"


def _open_connections(server, n, send):
    conns = []
    for _ in range(n):
        conn = socket.create_connection(server.address[:2], timeout=10)
        conn.sendall(send)
        conns.append(conn)
    return conns


def _closed_within(conn, seconds) -> bool:
    """Whether the server closes the connection within `seconds`, reading
    away any answer it sends first."""
    conn.settimeout(seconds)
    try:
        while conn.recv(65536):
            pass
        return True
    except (TimeoutError, ConnectionResetError):
        return False


def test_a_flood_of_half_sent_connections_costs_the_page_nothing(server):
    threads, fds = threading.active_count(), len(os.listdir("/proc/self/fd"))
    flood = _open_connections(server, 150, b"GET /" + server.token[:5].encode())
    try:
        time.sleep(0.5)
        status, body = _ask(server, "GET", f"/{server.token}/")    # the page still loads
        assert status == 200 and b"table.js" in body
        assert threading.active_count() - threads <= server_mod.MAX_CONNECTIONS + 2
        held = len(os.listdir("/proc/self/fd")) - fds - len(flood)
        assert held <= server_mod.MAX_CONNECTIONS + 2
        assert all(_closed_within(c, server_mod.HEAD_TIMEOUT + 3) for c in flood)
    finally:
        for conn in flood:
            conn.close()


@pytest.mark.parametrize("send,within", [
    (b"GET /", server_mod.HEAD_TIMEOUT),
    (b"GET /{token}/table.css HTTP/1.1\r\nHost: {host}\r\n", server_mod.HEAD_TIMEOUT),
    (b"GET /{token}/table.css HTTP/1.1\r\nHost: {host}\r\n\r\n", server_mod.IDLE_TIMEOUT),
    (b"GET /{other}/ HTTP/1.1\r\nHost: {host}\r\n\r\n", 0.5),
    (b"GET /{token}/ HTTP/1.1\r\nHost: elsewhere:80\r\n\r\n", 0.5),
], ids=["half-line", "half-head", "idle-after-answer", "wrong-token", "wrong-host"])
def test_a_connection_is_closed_once_its_time_is_up_or_it_names_no_token(server, send, within):
    host = "{}:{}".format(*server.address[:2])
    text = send.replace(b"{token}", server.token.encode()).replace(
        b"{other}", server.token[::-1].encode()).replace(b"{host}", host.encode())
    (conn,) = _open_connections(server, 1, text)
    try:
        assert _closed_within(conn, within + 2)
    finally:
        conn.close()


# ----- the reading services on the page's state ---------------------------------------

def _reads(wait_timeout, page):
    """The answers of the reading services over three spins, each with the
    table time it was given at."""
    c = clock.VirtualClock()
    table = simtable.SimTable("Roulette", seed=5, clock=c)
    view = None
    if page:
        view = types.SimpleNamespace(table=table,
                                     state=lambda: state_mod.snapshot(table, 10000))
    Borvane.configure(table=table, click_real=True, page=view, wait_timeout=wait_timeout)
    names = ("c", "Roulette")
    seen = []
    try:
        while Borvane.is_light(*names):
            seen.append(("light", c.time()))
        for _ in range(3):
            for ask in (Borvane.bet_time_closed, Borvane.can_I_bet, Borvane.bet_time_closed,
                        Borvane.can_I_bet):
                seen.append((ask.__name__, ask(*names), c.time()))
            seen.append((Borvane.result_check(*names, 1), Borvane.max_bets(*names)))
            c.sleep(1)
    finally:
        Borvane.configure(page=None)
    return seen


@pytest.mark.parametrize("wait_timeout", [None, 4.0])
def test_the_reading_services_read_the_page_as_they_read_the_table(wait_timeout):
    # the same answers at the same table times: the run on the page is the
    # very run of the table without it
    on_page = _reads(wait_timeout, page=True)
    assert on_page == _reads(wait_timeout, page=False)
    assert (False in {x[1] for x in on_page if len(x) == 3}) is (wait_timeout is not None)


def test_every_field_the_page_draws_is_in_the_state_the_host_publishes():
    # "closed" is the server's own last state, not the table's
    read = set(re.findall(r"\bstate\.(\w+)", (server_mod.STATIC / "table.js").read_text()))
    table = simtable.SimTable("Roulette", seed=5, clock=clock.VirtualClock())
    published = state_mod.snapshot(table, 10000).drawn_with({"id": 1}).to_json()
    assert read - {"closed"} <= set(published)
    assert json.loads(json.dumps(published)) == published


@pytest.mark.parametrize("clicked,centre,problem", [
    ((400, 888), (400.5, 887.99997), None),        # 888 in single precision: no miss
    ((887, 400), (887.99997, 400.25), "-1,+0"),     # the centre's pixel is 888
    ((400, 100), (400.5, 100.9), None),
    ((400, 101), (400.5, 100.9), "+0,+1"),
    ((401, 100), (400.0, 100.5), "+1,+0"),
], ids=["edge-below", "edge-missed", "inside", "next-pixel", "whole-centre"])
def test_a_landing_is_compared_in_whole_pixels(clicked, centre, problem):
    page = types.SimpleNamespace(landings=[("tier", clicked, centre)])
    expected = [f"tier: 1 click {problem} px off the drawn centre"] if problem else []
    assert page_mod.TablePage.landing_problems(page) == expected


# ----- the page in a browser ----------------------------------------------------------

@pytest.fixture(scope="module")
def shown():
    """One browser showing the table page on this screen, for the module."""
    if BROWSER is None or not os.environ.get("DISPLAY"):
        pytest.skip("needs Chromium and an X display")
    import pyautogui

    page = tablepage.TablePage(os.environ["DISPLAY"], tuple(pyautogui.size()))
    yield page
    page.close()


@needs_browser
def test_a_browser_that_ends_at_start_up_is_started_again(vclock):
    import pyautogui

    starts = []

    def first_fails(url, display, size):
        starts.append(url)
        return tablepage.Browser(url, display, size, exe="/bin/false" if len(starts) == 1 else None)

    page = tablepage.TablePage(os.environ["DISPLAY"], tuple(pyautogui.size()), browser=first_fails)
    try:
        page.show(simtable.SimTable("Roulette", seed=7, clock=vclock), 100)
        assert len(starts) == 2 and page.browser.alive()
    finally:
        page.close()


@needs_browser
@pytest.mark.parametrize("moves_from", [3, None], ids=["moves-late", "never-moves"])
def test_the_page_counts_as_shown_only_once_it_has_seen_the_pointer_move(vclock, moves_from):
    # the browser drops the pointer's events until it has put the page on the
    # screen, while the page's script already reports its drawing: the first
    # click of a run was lost now and then on a loaded machine
    import pyautogui
    from pynput.mouse import Controller

    pointer, moves = Controller(), []
    pointer.position = (10, 10)

    def move(x, y):   # moves the pointer only from the `moves_from`th call on
        moves.append((x, y))
        if moves_from is not None and len(moves) >= moves_from:
            pointer.position = (x, y)

    page = tablepage.TablePage(os.environ["DISPLAY"], tuple(pyautogui.size()),
                               move_pointer=move)
    table = simtable.SimTable("Roulette", seed=7, clock=vclock)
    try:
        if moves_from is None:
            with pytest.raises(tablepage.PageError, match="saw no pointer move within 3 s"):
                page.show(table, 100, timeout=3)
        else:
            report = page.show(table, 100)
            assert len(moves) == moves_from and report["moved"] == list(moves[-1])
    finally:
        page.close()


@pytest.fixture
def on_page(shown, vclock):
    table = simtable.SimTable("Roulette", seed=7, clock=vclock)
    shown.show(table, 100)
    Borvane.configure(click_real=True, page=shown)
    yield table
    Borvane.configure(page=None)


@needs_browser
@pytest.mark.slow
def test_the_table_takes_a_bet_only_from_a_click_the_page_received(on_page, shown, names,
                                                                   monkeypatch):
    import tkinter

    size = Borvane.screen_size()
    assert Borvane.can_I_bet(*names)
    Borvane.click_at_base_unit(*names, "USD", 1, 0, 0, 1)
    tier = simtable.SPOTS[1]["tier"]
    voisins = simtable.SPOTS[1]["voisins"]
    Borvane.click_at(*(tier[0] * size[0] / 1366, tier[1] * size[1] / 768))
    Borvane.click_at(400.5, 100.25)                   # on the panel: no spot there
    assert on_page.ledger[1].staked == 100 * simtable.CHIPS_PER_CLICK["tier"]
    assert (on_page.missed, shown.counts) == (1, {"chip:100": 1, "tier": 1, "none": 1})
    state = shown.state()
    assert state.placed == {"tier": {"100": 1}} and state.missed == 1
    assert Borvane.result_check(*names, 1) == state.shown == on_page.history[-1]
    # a window over the voisins spot takes the click: the page gets none, so
    # the table takes no bet and the click fails
    cover = tkinter.Tk()
    cover.overrideredirect(True)
    x, y = voisins[0] * size[0] / 1366, voisins[1] * size[1] / 768
    cover.geometry(f"80x80+{int(x) - 40}+{int(y) - 40}")
    cover.update()
    monkeypatch.setattr(page_mod, "CLICK_TIMEOUT", 1.0)
    try:
        with pytest.raises(tablepage.PageError, match="did not report the click"):
            Borvane.click_at(x, y)
    finally:
        cover.destroy()
    assert "voisins" not in {b["section"] for b in on_page.ledger[1].bets}


def _browser_processes(page):
    """(cmdline, environ) of every process of the page's browser: they all
    run in the session it was started in."""
    seen = []
    for folder in glob.glob("/proc/[0-9]*"):
        try:
            if os.getsid(int(folder[6:])) != page.browser.pid:
                continue
            with open(f"{folder}/cmdline", "rb") as cmd, open(f"{folder}/environ", "rb") as env:
                seen.append((cmd.read(), env.read()))
        except OSError:
            pass   # a process that ended meanwhile
    return seen


@needs_browser
def test_the_browser_gets_the_token_where_no_other_user_can_read_it(on_page, shown):
    # every local user reads every process's command line and (same user)
    # environment: the token must be in neither, for any of the browser's processes
    seen = _browser_processes(shown)
    assert len(seen) >= 3 and any(b"--type=renderer" in cmd for cmd, _ in seen)
    token = shown.server.token.encode()
    assert [cmd for cmd, env in seen if token in cmd or token in env] == []
    start = os.path.join(shown.browser.profile, browser_mod.START_PAGE)
    assert os.stat(shown.browser.profile).st_mode & 0o077 == 0
    assert os.stat(start).st_mode & 0o077 == 0


@needs_browser
@pytest.mark.slow
def test_click_reports_of_no_press_of_the_hosts_are_refused_and_never_end_the_run(
        on_page, shown, names):
    # another local user who learnt the page's address posts a chip report
    # then a section report: the table takes neither
    size = Borvane.screen_size()
    tier = [c * s / r for c, s, r in zip(simtable.SPOTS[1]["tier"], size, (1366, 768))]
    chip = layout_mod.chip_point("Roulette", "USD", 1, size)
    forged = {"layout": shown.layout["id"], "counts": {}}
    at_chip = {**forged, "x": int(chip[0]), "y": int(chip[1]), "sx": int(chip[0]),
               "sy": int(chip[1]), "spot": "chip:100", "centre": list(chip)}
    at_tier = {**at_chip, "x": int(tier[0]), "y": int(tier[1]), "sx": int(tier[0]),
               "sy": int(tier[1]), "spot": "tier", "centre": tier}
    before = shown.refused
    _post(shown.server, "click", at_chip)
    _post(shown.server, "click", at_tier)
    assert Borvane.can_I_bet(*names)
    real_press = Borvane._press

    def press_after_forgeries(x, y):   # reports at the pending press's own pixel
        for bad in ({**at_tier, "x": None}, {**at_tier, "centre": [None, 0]},
                    {**at_tier, "x": int(x), "y": int(y), "sx": int(x), "sy": int(y),
                     "spot": "voisins", "centre": "here"}):
            assert _post(shown.server, "click", bad) == 409
        real_press(x, y)

    Borvane._press = press_after_forgeries
    try:
        Borvane.click_at(*chip)
        Borvane.click_at(*tier)
    finally:
        Borvane._press = real_press
    assert on_page.ledger[1].staked == 100 * simtable.CHIPS_PER_CLICK["tier"]
    assert {b["section"] for b in on_page.ledger[1].bets} == {"tier"}
    assert shown.counts == {"chip:100": 1, "tier": 1} and shown.refused - before == 2 + 2 * 3


# ----- play on the page -------------------------------------------------------------

@needs_browser
@pytest.mark.slow
def test_a_full_disk_at_a_screenshot_is_one_warning_and_the_run_ends_as_it_played(
        play_on_page, tmp_path, monkeypatch):
    from PIL import Image
    plain, shots = Image.Image.save, []

    def save(image, fp, *a, **k):
        if image.mode == "RGB":     # a screenshot (the balance picture is RGBA)
            shots.append(fp)
            if len(shots) == 4:
                raise OSError(errno.ENOSPC, "No space left on device")
        return plain(image, fp, *a, **k)

    monkeypatch.setattr(Image.Image, "save", save)
    code, out, err = play_on_page("--seed", "3", "--virtual-clock")
    assert (code, err) == (0, [
        f"warning: the table screenshot {tmp_path}/b-table/bet-004.png could not be written (No "
        f"space left on device); the run goes on without more screenshots"])
    assert [x for x in out if re.match(r"^ +\d+  ", x)] == SEED_3_BETS
    assert Borvane.records_db().last_run()["outcome"] == "Won"
    assert f"table screenshots: 3 (until one could not be written) in {tmp_path}/b-table" in out
    assert f"table animation: {tmp_path / 'b-table.gif'}" in out


#: The bets of `play --seed 3` on the table without a page (before the page).
SEED_3_BETS = [
    "   1      34  voisins         4.50  lost -4.50            95.50",
    "   2       8  orphelins       2.50  lost -2.50            93.00",
    "   3      23  tier            6.00  won  +12.00          105.00",
    "   4      30  tier            3.00  won  +6.00           111.00",
]


@pytest.fixture
def play_on_page(play_command, tmp_path):
    return lambda *options: play_command("--no-live-stats", "--png", str(tmp_path / "b.png"),
                                         *options)


@needs_browser
@pytest.mark.slow
@pytest.mark.parametrize("pace", [["--virtual-clock"], ["--speed", "100"]])
def test_the_seed_3_run_on_the_page_bets_as_before(play_on_page, tmp_path, pace):
    code, out, err = play_on_page("--seed", "3", *pace)
    assert code == 0, err
    assert [x for x in out if re.match(r"^ +\d+  ", x)] == SEED_3_BETS
    assert ("table page: 8 real clicks received: orphelins 1, tier 2, voisins 1, "
            "chip 0.50 3, chip 1.00 1") in out
    assert "table ledger: staked 16.00, paid 27.00, net +11.00; refused bets 0; " \
           "missed clicks 0" in out
    shots = sorted((tmp_path / "b-table").iterdir())
    assert [p.name for p in shots] == [f"bet-00{i}.png" for i in range(1, 5)]
    assert f"table animation: {tmp_path / 'b-table.gif'}" in out
    from PIL import Image
    with Image.open(shots[0]) as shot:
        assert shot.size == (1366, 768)
    with Image.open(tmp_path / "b-table.gif") as gif:
        assert gif.n_frames >= 4


@pytest.fixture
def watched_run(monkeypatch):
    """The table pages that the next run of play shows (``pages``), and
    ``at_settle(hook)``, which has that run's table call ``hook(record)`` at
    each settled bet."""
    pages = []

    class Kept(tablepage.TablePage):
        def __init__(self, *a, **k):
            super().__init__(*a, **k)
            pages.append(self)

    plain_table = play.live_table

    def at_settle(hook):
        def table_with_the_hook(*a, **k):
            table = plain_table(*a, **k)
            table.on_settle.append(hook)
            return table
        monkeypatch.setattr(play, "live_table", table_with_the_hook)

    monkeypatch.setattr(tablepage, "TablePage", Kept)
    return types.SimpleNamespace(pages=pages, at_settle=at_settle)


@needs_browser
@pytest.mark.slow
def test_a_browser_killed_mid_run_ends_it_with_one_error_line_and_the_bets_recorded(
        play_on_page, watched_run):
    pages = watched_run.pages
    bets = []

    def kill_at_the_second_bet(record):
        if record.bets:
            bets.append(record.spin)
        if len(bets) == 2 and pages[0].browser.alive():
            os.kill(pages[0].browser.pid, signal.SIGKILL)
            pages[0].browser.proc.wait(10)

    watched_run.at_settle(kill_at_the_second_bet)
    code, out, err = play_on_page("--virtual-clock", "--seed", "1")
    assert code == 1
    assert len(err) == 1 and re.fullmatch(
        r"error: the browser showing the table was killed \(SIGKILL\): the run stopped after "
        r"2 settled bets, recorded as an interrupted run \d+ \(balance [\d.]+, stakes on an "
        r"unplayed spin not counted\)", err[0]), err
    run = Borvane.records_db().last_run()
    assert run["outcome"] == "Interrupted" and run["spins"] == [0, 1, 2]
    assert not pages[0].browser.alive()


@needs_browser
@pytest.mark.slow
def test_play_says_how_many_click_reports_it_refused_and_the_pages_faults(
        play_on_page, watched_run):
    pages = watched_run.pages

    def forge_at_each_bet(record):   # as another local user who knows the address
        if record.bets:
            server = pages[0].server
            _post(server, "click", {"layout": pages[0].layout["id"], "x": 1, "y": 1})
            for n in range(7):
                _post(server, "fault", {"message": f"TypeError: boom {n}\n  at render"})

    watched_run.at_settle(forge_at_each_bet)
    code, out, err = play_on_page("--virtual-clock", "--seed", "3")
    assert code == 0, err
    assert [x for x in out if re.match(r"^ +\d+  ", x)] == SEED_3_BETS
    notes = [x for x in out if x.startswith("table page: ") and "real clicks" not in x
             and "shown full-screen" not in x]
    assert notes == [
        "table page: forged click reports refused: 4 (reports of no press of this host's, "
        "or unreadable; none was applied)",
        *[f"table page: its script failed: TypeError: boom {n % 7}"
          for n in range(server_mod.MAX_FAULTS)],
        f"table page: {4 * 7 - server_mod.MAX_FAULTS} more script faults not shown"]


def test_a_browser_that_cannot_start_ends_play_with_one_error_line(play_on_page, monkeypatch):
    monkeypatch.setattr(browser_mod, "find", lambda: "/bin/false")
    monkeypatch.setattr(tablepage, "find_browser", lambda: "/bin/false")
    code, out, err = play_on_page("--virtual-clock", "--seed", "3")
    assert code == 1
    assert err == ["error: the table page could not be shown: the browser ended with status 1 "
                   f"before it showed the table page (started {page_mod.START_TRIES} times)"]
    assert not any(re.match(r"^ +\d+  ", x) for x in out)       # nothing was played


def test_the_error_line_quotes_the_browsers_log_past_its_routine_lines():
    b = tablepage.Browser("http://127.0.0.1:9/", ":0", (10, 10), exe="/bin/true")
    b.proc.wait(10)
    routine = ["[1:2:ERROR:dbus/bus.cc:405] Failed to connect to the bus: no address",
               "[3:3:ERROR:content/zygote/zygote_linux.cc:662] write: Broken pipe (32)"]
    try:
        with open(b.log_path, "w") as log:
            log.write("\n".join([routine[0], "[1:1:FATAL:x11.cc] Missing X server", *routine, ""]))
        assert b.last_words() == "[1:1:FATAL:x11.cc] Missing X server"
        with open(b.log_path, "w") as log:
            log.write("\n".join(routine))
        assert b.last_words() == " | ".join(routine)     # nothing else said: the routine
    finally:
        b.stop()


def test_no_browser_installed_is_said_before_anything_runs(play_on_page, monkeypatch):
    monkeypatch.setattr(tablepage, "find_browser", lambda: None)
    code, out, err = play_on_page("--virtual-clock")
    assert code == 2 and out == []
    assert err == ["error: the table page needs Chromium, which is not installed (Debian: "
                   "apt-get install chromium, or run scripts/setup); --no-browser plays "
                   "without the page"]


# ----- the pictures of a run --------------------------------------------------------

@pytest.fixture
def recorder(tmp_path, monkeypatch):
    """recorder(max_shots): the pictures beside tmp_path/b.png of a page that
    has always drawn, its screen a small picture of another colour each time."""
    from PIL import Image
    shade = itertools.count(10, 10)
    monkeypatch.setattr(capture.ImageGrab, "grab", lambda xdisplay=None: Image.new(
        "RGB", (40, 30), (next(shade) % 256, 90, 40)))
    page = types.SimpleNamespace(wait_drawn=lambda version: True, display=":0")
    return lambda *max_shots: capture.Recorder(page, tmp_path / "b.png", *max_shots)


def _settle(rec, bets):
    """The states a run of `bets` settled bets publishes: each spin closed
    with chips down, then settled."""
    for n in range(1, bets + 1):
        rec(types.SimpleNamespace(bets_settled=n - 1, phase=simtable.NO_MORE_BETS,
                                  placed={"tier": {"1": 1}}, spin=n), 2 * n)
        rec(types.SimpleNamespace(bets_settled=n, phase=simtable.BETTING, placed={},
                                  spin=n + 1), 2 * n + 1)


def _frames(path):
    from PIL import Image
    with Image.open(path) as gif:
        return gif.n_frames


@pytest.mark.parametrize("name,kind", [
    ("b-table/bet-001.png", "link"), ("b-table.gif", "link"), ("b-table.gif", "pipe")])
def test_what_lies_at_a_pictures_name_is_replaced_never_written_through(
        recorder, tmp_path, capsys, name, kind):
    victim = tmp_path / "victim"
    victim.write_text("another file, as root any file")
    (tmp_path / "b-table").mkdir()
    at = tmp_path / name
    at.symlink_to(victim) if kind == "link" else os.mkfifo(at)
    rec = recorder()
    _settle(rec, 2)
    rec.finish()
    assert victim.read_text() == "another file, as root any file"
    assert at.is_file() and not at.is_symlink()
    assert _frames(tmp_path / "b-table.gif") == 4 and len(rec.shots) == 2
    assert capsys.readouterr().err == ""


def _full_disk_at(monkeypatch, mode, count):
    from PIL import Image
    plain, seen = Image.Image.save, []

    def save(image, fp, *a, **k):
        if image.mode == mode:
            seen.append(fp)
            if len(seen) == count:
                raise OSError(errno.ENOSPC, "No space left on device")
        return plain(image, fp, *a, **k)

    monkeypatch.setattr(Image.Image, "save", save)


@pytest.mark.parametrize("fault,shots,frames,warning", [
    ("a file at the folder's name", 0, 6,
     "warning: the table screenshot {tmp}/b-table/bet-001.png could not be written ({tmp}/b-table "
     "is not a folder); the run goes on without more screenshots"),
    ("a full disk at the second screenshot", 1, 6,
     "warning: the table screenshot {tmp}/b-table/bet-002.png could not be written (No space "
     "left on device); the run goes on without more screenshots"),
    ("a full disk at the GIF", 3, None,
     "warning: the table animation {tmp}/b-table.gif could not be written (No space left on "
     "device); the run is kept as it ended"),
])
def test_a_picture_that_cannot_be_written_is_one_warning_line(
        recorder, tmp_path, capsys, monkeypatch, fault, shots, frames, warning):
    if fault == "a file at the folder's name":
        (tmp_path / "b-table").write_text("a file")
    else:
        _full_disk_at(monkeypatch, *(("RGB", 2) if "screenshot" in fault else ("P", 1)))
    rec = recorder()
    _settle(rec, 3)
    gif = rec.finish()
    assert capsys.readouterr().err.splitlines() == [warning.format(tmp=tmp_path)]
    assert len(rec.shots) == shots
    assert (gif and _frames(gif)) == frames
    assert not list(tmp_path.glob("**/.*.tmp"))     # no half picture left


def test_the_screenshots_stop_at_the_cap_and_the_gif_shows_the_whole_run(recorder, tmp_path):
    rec = recorder(2)
    _settle(rec, 5)
    gif = rec.finish()
    assert sorted(p.name for p in (tmp_path / "b-table").iterdir()) == ["bet-001.png",
                                                                      "bet-002.png"]
    assert rec.shots_note() == "the first 2 settled bets of 5; --max-shots sets how many"
    assert _frames(gif) == 10
