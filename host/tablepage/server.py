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
"""

from __future__ import annotations

import http.server
import json
import queue
import secrets
import threading
import time
from pathlib import Path
from typing import Callable, List, Optional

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


class PageError(RuntimeError):
    """The table page cannot be shown or does not answer: the run cannot go on."""


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # a page that went away in the middle of an answer (a reload, the
        # browser's end) is no fault of the host's
        pass


class PageServer:
    """The HTTP side of the table page.  ``publish`` a state (any JSON
    value) from the host's thread; read the page's reports with
    ``next_click`` and ``wait_ready``."""

    def __init__(self):
        self.token = secrets.token_urlsafe(24)
        self._lock = threading.Condition()
        self._state_json = b"null"
        self.version = 0
        self.drawn = 0
        self.ready: Optional[dict] = None
        self.clicks: "queue.Queue[dict]" = queue.Queue()
        self.requests = 0
        #: What went wrong in the page's script, as it reported it.
        self.faults: List[str] = []
        self._httpd = _Server(("127.0.0.1", 0), _handler(self))
        self._thread = threading.Thread(target=self._httpd.serve_forever,
                                        name="table-page", daemon=True)
        self._thread.start()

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
        self._httpd.shutdown()
        self._httpd.server_close()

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

    # ----- the page's side (server threads) ----------------------------------------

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
                server.clicks.put(report)
            elif route == "fault":
                server.faults.append(str(report.get("message"))[:2000])
            else:
                server._report_ready(report)
            return self._send(204)

        def _refuse(self):
            server.requests += 1
            self._send(404)

        do_HEAD = do_PUT = do_DELETE = do_PATCH = do_OPTIONS = _refuse

    return Handler


def queued(clicks: "queue.Queue[dict]") -> List[dict]:
    """Every report waiting in a queue, taken out."""
    out = []
    while True:
        try:
            out.append(clicks.get_nowait())
        except queue.Empty:
            return out
