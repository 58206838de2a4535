"""The table page's server: the page, its script and its state, on the
loopback address only, every address under a random token of this run.

The host's thread owns the table.  It publishes a snapshot of it
(:func:`state.snapshot`) whenever it looks at the table or a click changed
it; the server's threads only hand the latest snapshot to the page and
queue what the page reports (its clicks, its size), so the table is never
touched by two threads and a run on a virtual clock stays the same run.

The page asks for the state with a long poll: ``state?after=N`` answers as
soon as there is a snapshot newer than N, and tells the host that snapshot N
is on the screen (the page asks again only once it has drawn it).

Any local process can connect to the port.  The server holds at most
MAX_CONNECTIONS of them, a thread each; a connection must send a request's
head within HEAD_TIMEOUT (the next one, on a kept connection, within
IDLE_TIMEOUT), and one that names no valid token is closed after its 404.
When all are held, a new connection takes the place of the oldest one still
waiting for a head, so idle connections neither use up the process's
descriptors nor keep the browser out.

A click report is taken only while one of the host's own presses is
pending, at that press's pixel, and once: anything else is refused and
counted in ``refused``.
"""

from __future__ import annotations

import http.server
import json
import math
import queue
import secrets
import socket
import threading
import time
from pathlib import Path
from typing import Callable, List, Optional, Tuple

from host import errors as _errors

STATIC = Path(__file__).resolve().parent / "static"
#: The page's files: name in the address -> (file, content type).
FILES = {"": ("table.html", "text/html; charset=utf-8"),
         "table.js": ("table.js", "text/javascript; charset=utf-8"),
         "table.css": ("table.css", "text/css; charset=utf-8")}
#: Nothing the page loads comes from anywhere but this server.
HEADERS = {"Content-Security-Policy": "default-src 'none'; script-src 'self'; "
                                      "style-src 'self'; connect-src 'self'; img-src 'self'",
           "Cache-Control": "no-store", "X-Content-Type-Options": "nosniff",
           "Referrer-Policy": "no-referrer"}
#: The longest report the page sends; anything longer is refused.
MAX_BODY = 64 * 1024
#: How long one long poll is held open, in real seconds.
POLL_HOLD = 15.0
#: The most connections held at once (a thread each); the browser opens a few.
MAX_CONNECTIONS = 24
#: How long a new connection may take to send its request's head, and a kept
#: one to send its next, in real seconds.
HEAD_TIMEOUT = 3.0
IDLE_TIMEOUT = 5.0
#: How long one request may take once its head is in, the long poll included.
REQUEST_TIMEOUT = POLL_HOLD + 10.0
#: How many of the page's own fault reports are kept.
MAX_FAULTS = 10


class PageError(_errors.Failed, RuntimeError):
    """The table page cannot be shown or does not answer: the run cannot go on."""


class _Connection:
    """One connection the server holds: until when it may go on as it does,
    whether it waits for a head, and whether it ever named the token."""

    def __init__(self, opened: float):
        self.opened = opened
        self.deadline = opened + HEAD_TIMEOUT
        self.waiting = True      # for a request's head
        self.known = False       # it sent a request under the token
        self.dropped = False


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 64

    def __init__(self, address, handler):
        self._held: dict = {}
        self._held_lock = threading.Lock()
        super().__init__(address, handler)

    def handle_error(self, request, client_address):
        # a page that went away in the middle of an answer (a reload, the
        # browser's end) is no fault of the host's
        pass

    def process_request(self, request, client_address):
        with self._held_lock:
            live = [c for c in self._held.items() if not c[1].dropped]
            if len(live) >= MAX_CONNECTIONS:
                waiting = [c for c in live if c[1].waiting]
                if not waiting:
                    return self.shutdown_request(request)
                # one that never named the token goes first, then the oldest
                _drop(*min(waiting, key=lambda c: (c[1].known, c[1].opened)))
            self._held[request] = _Connection(time.monotonic())
        super().process_request(request, client_address)

    def shutdown_request(self, request):
        with self._held_lock:
            self._held.pop(request, None)
        super().shutdown_request(request)

    def watch(self, request, wait: float, *, busy: bool = False) -> None:
        """A held connection now has `wait` seconds: to send its next head,
        or (`busy`, it named the token) for the host's answer."""
        with self._held_lock:
            conn = self._held.get(request)
            if conn is not None:
                conn.deadline = time.monotonic() + wait
                conn.waiting = not busy
                conn.known = conn.known or busy

    def reap(self) -> None:
        """Drops the connections past their time."""
        now = time.monotonic()
        with self._held_lock:
            for request, conn in self._held.items():
                if not conn.dropped and now >= conn.deadline:
                    _drop(request, conn)

    def held(self) -> int:
        with self._held_lock:
            return sum(not c.dropped for c in self._held.values())

    def drop_all(self) -> None:
        with self._held_lock:
            for request, conn in self._held.items():
                _drop(request, conn)


def _drop(request, conn: _Connection) -> None:
    """Ends a connection's reads and writes; its own thread then closes it
    (closing it here could close a descriptor that was meanwhile reused)."""
    conn.dropped = True
    try:
        request.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass


class PageServer:
    """The HTTP side of the table page.  ``publish`` a state (any JSON
    value) from the host's thread; read the page's reports with
    ``clicks`` and ``wait_ready``."""

    def __init__(self):
        self.token = secrets.token_urlsafe(24)
        self._lock = threading.Condition()
        self._state_json = b"null"
        self.version = 0
        self.drawn = 0
        self.ready: Optional[dict] = None
        #: The click reports taken: each one of a press of the host's own.
        self.clicks: "queue.Queue[dict]" = queue.Queue()
        #: The click reports refused: early, late, twice, elsewhere or unreadable.
        self.refused = 0
        self._press: Optional[tuple] = None
        self.requests = 0
        #: What went wrong in the page's script, as it reported it: the first
        #: MAX_FAULTS reports of ``faults_seen``.
        self.faults: List[str] = []
        self.faults_seen = 0
        self._closing = threading.Event()
        self._httpd = _Server(("127.0.0.1", 0), _handler(self))
        self._thread = threading.Thread(target=self._httpd.serve_forever,
                                        name="table-page", daemon=True)
        self._thread.start()
        self._reaper = threading.Thread(target=self._reap, name="table-page-reaper",
                                        daemon=True)
        self._reaper.start()

    @property
    def address(self):
        return self._httpd.server_address

    @property
    def url(self) -> str:
        host, port = self.address[:2]
        return f"http://{host}:{port}/{self.token}/"

    def close(self) -> None:
        with self._lock:
            self._state_json = b'{"closed": true}'
            self.version += 1
            self._lock.notify_all()
        self._closing.set()
        self._httpd.shutdown()
        self._httpd.server_close()
        self._httpd.drop_all()

    def _reap(self) -> None:
        while not self._closing.wait(0.25):
            self._httpd.reap()

    def held(self) -> int:
        """How many connections the server holds now."""
        return self._httpd.held()

    # ----- the host's side -------------------------------------------------------

    def publish(self, state) -> int:
        """Hand a new state to the page; returns its version."""
        data = json.dumps(state, separators=(",", ":")).encode()
        with self._lock:
            if data != self._state_json:
                self._state_json = data
                self.version += 1
                self._lock.notify_all()
            return self.version

    def wait_drawn(self, version: int, timeout: float, alive: Callable[[], bool]) -> bool:
        """Wait until the page has drawn `version` (or a later one)."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while self.drawn < version:
                left = deadline - time.monotonic()
                if left <= 0 or not alive():
                    return False
                self._lock.wait(min(left, 0.2))
            return True

    def wait_ready(self, accept: Callable[[dict], bool], timeout: float,
                   alive: Callable[[], bool]) -> Optional[dict]:
        """The page's latest report of itself once `accept` takes it; None
        when the time runs out or the browser ends first (``ready`` then holds
        the last report seen, if any)."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                if self.ready is not None and accept(self.ready):
                    return self.ready
                left = deadline - time.monotonic()
                if left <= 0 or not alive():
                    return None
                self._lock.wait(min(left, 0.2))

    def expect_press(self, layout: dict, pixel: Tuple[int, int]) -> None:
        """The host is about to press at the screen `pixel` on the drawing
        `layout`: the first well-formed report of a click at that pixel is
        taken, until ``end_press``."""
        spots = frozenset(s["id"] for s in layout["spots"])
        with self._lock:
            self._press = (layout["id"], tuple(pixel), spots)

    def end_press(self) -> None:
        with self._lock:
            self._press = None

    # ----- the page's side (server threads) ----------------------------------------

    def _report_click(self, report: dict) -> bool:
        with self._lock:
            if self._press is None or not _click_fits(report, *self._press):
                self.refused += 1
                return False
            self._press = None
            self.clicks.put(report)
            return True

    def _report_fault(self, report: dict) -> None:
        with self._lock:
            self.faults_seen += 1
            if len(self.faults) < MAX_FAULTS:
                self.faults.append(str(report.get("message"))[:2000])

    def _state_after(self, after: int) -> bytes:
        with self._lock:
            if after > self.drawn:
                self.drawn = min(after, self.version)
                self._lock.notify_all()
            self._lock.wait_for(lambda: self.version > after, POLL_HOLD)
            return (b'{"version":%d,"state":' % self.version) + self._state_json + b"}"

    def _report_ready(self, report: dict) -> None:
        with self._lock:
            self.ready = report
            self._lock.notify_all()


def _handler(server: PageServer):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        timeout = REQUEST_TIMEOUT   # a read or write that stalls; the heads have less

        def parse_request(self) -> bool:
            if not super().parse_request():
                return False
            if self._route() is None:   # no token or another host: its 404, then closed
                self.close_connection = True
            else:
                self.server.watch(self.request, REQUEST_TIMEOUT, busy=True)
            return True

        def handle_one_request(self):
            super().handle_one_request()
            if not self.close_connection:
                self.server.watch(self.request, IDLE_TIMEOUT)

        def log_message(self, fmt, *args):   # the run's output is the host's
            pass

        def _route(self) -> Optional[str]:
            """The address below the token, or None for any other address."""
            host, port = server.address[:2]
            if self.headers.get("Host") != f"{host}:{port}":   # no other name reaches it
                return None
            path, _, _query = self.path.partition("?")
            prefix = f"/{server.token}/"
            if not secrets.compare_digest(path[:len(prefix)].encode(), prefix.encode()):
                return None
            return path[len(prefix):]

        def _send(self, code: int, body: bytes = b"", kind: str = "text/plain") -> None:
            self.send_response(code)
            for name, value in HEADERS.items():
                self.send_header(name, value)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            if self.close_connection:
                self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            server.requests += 1
            route = self._route()
            if route in FILES:
                name, kind = FILES[route]
                return self._send(200, (STATIC / name).read_bytes(), kind)
            if route == "state":
                try:
                    after = int(self.path.partition("?after=")[2] or 0)
                except ValueError:
                    return self._send(400)
                return self._send(200, server._state_after(after), "application/json")
            return self._send(404)

        def do_POST(self):
            server.requests += 1
            route = self._route()
            if route not in ("click", "ready", "fault"):
                return self._send(404)
            try:
                length = int(self.headers.get("Content-Length", "0"))
            except ValueError:
                return self._send(400)
            if not 0 < length <= MAX_BODY:
                return self._send(413)
            try:
                report = json.loads(self.rfile.read(length))
            except ValueError:
                return self._send(400)
            if not isinstance(report, dict):
                return self._send(400)
            if route == "click":
                return self._send(204 if server._report_click(report) else 409)
            if route == "fault":
                server._report_fault(report)
            else:
                server._report_ready(report)
            return self._send(204)

        def _refuse(self):
            server.requests += 1
            self._send(404)

        do_HEAD = do_PUT = do_DELETE = do_PATCH = do_OPTIONS = _refuse

    return Handler


def _number(value) -> bool:
    return isinstance(value, (int, float)) and not isinstance(value, bool) \
        and math.isfinite(value)


def _click_fits(report: dict, layout_id, pixel, spots) -> bool:
    """Whether a click report is one the page makes, of a click at the
    screen `pixel` (compared in whole pixels) on the drawing `layout_id`."""
    point = [report.get(k) for k in ("x", "y", "sx", "sy")]
    if not all(_number(v) for v in point):
        return False
    if (math.floor(point[0]), math.floor(point[1])) != pixel \
            or (math.floor(point[2]), math.floor(point[3])) != pixel:
        return False
    layout = report.get("layout")
    if isinstance(layout, bool) or layout != layout_id:
        return False
    spot, centre = report.get("spot"), report.get("centre")
    if spot is None:
        on_spot = centre is None
    else:
        on_spot = isinstance(spot, str) and spot in spots and isinstance(centre, list) \
            and len(centre) == 2 and all(_number(c) for c in centre)
    counts = report.get("counts")
    return on_spot and isinstance(counts, dict) \
        and all((k == "none" or k in spots) and isinstance(n, int)
                and not isinstance(n, bool) and n >= 0 for k, n in counts.items())


def queued(clicks: "queue.Queue[dict]") -> List[dict]:
    """Every report waiting in a queue, taken out."""
    out = []
    while True:
        try:
            out.append(clicks.get_nowait())
        except queue.Empty:
            return out
