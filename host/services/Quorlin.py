"""Live graph of a run: the balance after each settled bet.

``LiveGraph`` opens a Tk window (matplotlib's Tk canvas) when a screen is
shown.  ``keep_alive()`` processes the window's pending events and returns at
once; ``run()`` shows the window until the user closes it.  Without a shown
screen, or when asked (``configure(headless=True)`` or QUORLIN_HEADLESS), no
window is made and ``run()`` draws the chart into a PNG file and returns.  A
PNG is also written by ``run()`` whenever ``png_path`` (or QUORLIN_PNG) is set.
``configure(hold=False)`` (QUORLIN_HOLD=0) makes ``run()`` close the window
and return instead of waiting for the user.

The chart shows the start balance, the goal and the loss margin of the run
(from the host's run session) as labelled lines, and its title gives the
outcome once the strategy has saved it.  The latest calls on a graph are kept
in its ``calls`` (the lists as they stood at each call, without copying them)
and every call is counted in ``counts``; the latest graphs are kept in
``windows``.

A graph holds the run's own lists, as the strategy hands them over, and never
a copy: the lists only grow, so what a call saw is their first items, and a
long run costs the memory of its lists and no more.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
import time
from collections import Counter, deque
from datetime import datetime
from pathlib import Path
from typing import Optional

try:
    import host  # noqa: F401  (the package of the helpers below)
except ImportError:  # this file imported by its folder alone (a strategy's own test set-up)
    sys.path.append(os.path.dirname(os.path.dirname(os.path.dirname(
        os.path.abspath(__file__)))))

from host import app as _app  # noqa: E402
from host.amounts import money  # noqa: E402
from host.books import session as _session  # noqa: E402
from host.show import chart as _chart  # noqa: E402

__all__ = ["LiveGraph", "configure", "settings", "windows", "render_png"]

#: The most recent graphs, newest last.
windows: deque = deque(maxlen=16)

WIDTH, HEIGHT = int(_chart.WIDTH_IN * _chart.DPI), int(_chart.HEIGHT_IN * _chart.DPI)

#: Calls kept in a graph's ``calls``; older ones are only counted.
KEPT_CALLS = 64
#: The window redraws at most this often (seconds): a redraw draws every point.
REDRAW_EVERY = 0.25


class Prefix:
    """The first ``n`` items of a list that only grows: the list as it stood
    at a call, without a copy.  It compares equal to that list."""

    __slots__ = ("_items", "_n")

    def __init__(self, items, n=None):
        self._items = items
        self._n = len(items) if n is None else n

    def __len__(self):
        return self._n

    def __getitem__(self, index):
        return list(self)[index] if isinstance(index, slice) else \
            self._items[range(self._n)[index]]

    def __iter__(self):
        items = self._items
        return (items[i] for i in range(self._n))

    def __eq__(self, other):
        try:
            return len(other) == self._n and all(a == b for a, b in zip(self, other))
        except TypeError:
            return NotImplemented

    def __repr__(self):
        return f"Prefix({list(self)!r})" if self._n <= 8 else f"Prefix(<{self._n} items>)"


def configure(*, headless=None, png_path=None, hold=None, out_dir=None, reset=False):
    """Change the graph settings of the current Host (:mod:`host.app`);
    ``None`` leaves a setting as it is and ``reset=True`` first returns every
    setting to its default."""
    host = _app.current()
    if reset:
        host.graph = _app.GraphChoices()
    for key, value in (("headless", headless), ("png_path", png_path),
                       ("hold", hold), ("out_dir", out_dir)):
        if value is not None:
            setattr(host.graph, key, value)


def settings() -> dict:
    host = _app.current()
    env, given = host.settings, host.graph
    headless = given.headless
    if headless is None:
        headless = env.graph_headless
    if headless is None:
        headless = sys.platform.startswith("linux") and not os.environ.get("DISPLAY")
    hold = given.hold
    if hold is None:
        hold = env.graph_hold
    if hold is None:
        hold = True
    png = given.png_path or env.graph_png
    return {"headless": bool(headless), "hold": bool(hold),
            "png_path": Path(png).expanduser() if png else None,
            "out_dir": given.out_dir or env.data_home / "graphs"}


def _default_png(strategy_name) -> Path:
    safe = "".join(c if c.isalnum() or c in "-_" else "_" for c in str(strategy_name)) or "run"
    stamp = datetime.now().strftime("%Y%m%d-%H%M%S-%f")
    return Path(settings()["out_dir"]) / f"{safe}-{stamp}.png"


def _title(graph) -> str:
    run = _session.current()
    cur = f" {run.currency}" if run.currency else ""
    last = graph.ys[-1] if graph.ys else graph.initial_balance
    try:
        bets = int(graph.xs[-1]) if graph.xs else 0
    except (TypeError, ValueError):
        bets = len(graph.xs) - 1
    plural = "" if bets == 1 else "s"
    if graph.finished and run.outcome:
        return (f"{graph.strategy_name}: {run.outcome}, final balance "
                f"{money(last)}{cur} after {bets} settled bet{plural}")
    return f"{graph.strategy_name}: balance {money(last)}{cur} after {bets} settled bet{plural}"


def _why_stopped(graph) -> Optional[str]:
    run = _session.current()
    if not (graph.finished and run.stop_reason and graph.ys):
        return None
    try:
        return "stopped because " + run.stop_reason(graph.ys[-1])
    except Exception:   # the picture goes on without the reason
        return None


def _draw(graph, fig) -> None:
    run = _session.current()
    _chart.draw_balance(fig, graph.xs, graph.ys, initial=graph.initial_balance,
                        goal=run.goal, max_loss=run.max_loss, currency=run.currency,
                        title=_title(graph), stake=None if graph.finished else graph.amount,
                        note=_why_stopped(graph))


def render_png(graph, path) -> Path:
    """Draw a graph's current chart into a PNG file."""
    fig = _chart.new_figure()
    _draw(graph, fig)
    return _chart.save_png(fig, path)


# X errors of a window destroyed under Tk's feet: Tk still unmaps or draws
# into it, and the X library's default answer to such an error is to end the
# process. They are ignored; every other error goes to the handler before.
_BAD_WINDOW, _BAD_DRAWABLE = 3, 9
_x_handler = None


class _XErrorEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("display", ctypes.c_void_p),
                ("resourceid", ctypes.c_ulong), ("serial", ctypes.c_ulong),
                ("error_code", ctypes.c_ubyte), ("request_code", ctypes.c_ubyte),
                ("minor_code", ctypes.c_ubyte)]


def _tolerate_lost_windows() -> None:
    global _x_handler
    if _x_handler is not None:
        return
    name = ctypes.util.find_library("X11")
    if name is None:
        return
    x11 = ctypes.CDLL(name)
    handler_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p,
                                    ctypes.POINTER(_XErrorEvent))
    x11.XSetErrorHandler.restype = ctypes.c_void_p
    x11.XSetErrorHandler.argtypes = [handler_type]
    before = None

    def handler(display, event):
        if event.contents.error_code in (_BAD_WINDOW, _BAD_DRAWABLE) or before is None:
            return 0
        return before(display, event)

    _x_handler = handler_type(handler)      # kept: the X library holds only its address
    previous = x11.XSetErrorHandler(_x_handler)
    before = handler_type(previous) if previous else None


class LiveGraph:
    """A run's balance chart, in a Tk window or (headless) a PNG file."""

    def __init__(self, title, strategy_name, icon_path, initial_balance):
        self.title = str(title)
        self.strategy_name = strategy_name
        self.icon_path = icon_path
        self.initial_balance = initial_balance
        self.xs = [0]
        self.ys = [initial_balance]
        self.amount = 0
        self.png_path = None
        self.closed = False
        self.finished = False
        self.calls = deque(maxlen=KEPT_CALLS)
        self.counts = Counter()
        self._record("LiveGraph", (title, strategy_name, icon_path, initial_balance))
        self._drawn_at = None
        cfg = settings()
        self.headless = cfg["headless"]
        self._root = self._canvas = self._fig = None
        if not self.headless:
            try:
                self._open_window()
            except Exception:  # no usable display: fall back to the picture
                self._root = None
                self.headless = True
        windows.append(self)

    # ----- window ------------------------------------------------------------------

    def _open_window(self):
        # Tk and matplotlib's Tk canvas are loaded only for a window: a headless
        # run, the common case, never needs them
        import tkinter

        from matplotlib.backends.backend_tkagg import FigureCanvasTkAgg

        root = tkinter.Tk()
        _tolerate_lost_windows()
        root.title(f"{self.title} - {self.strategy_name}")
        root.protocol("WM_DELETE_WINDOW", self._on_close)
        # a window destroyed from outside (a window manager's kill, `xdotool
        # windowclose`) ends like one closed by its button
        root.bind("<Destroy>", lambda event: self._lost() if event.widget is root else None)
        self._set_icon(root)
        self._fig = _chart.new_figure()
        canvas = FigureCanvasTkAgg(self._fig, master=root)
        canvas.get_tk_widget().pack(fill="both", expand=True)
        self._root, self._canvas = root, canvas
        self._redraw()
        root.update()

    def _set_icon(self, root):
        path = self.icon_path
        if not path or not os.path.isfile(str(path)):
            return
        try:
            from PIL import Image, ImageTk  # with Tk, for a window's icon only

            self._icon = ImageTk.PhotoImage(Image.open(str(path)), master=root)
            root.iconphoto(True, self._icon)
        except Exception:  # an unreadable icon is no reason to fail the run
            self._icon = None

    def _lost(self):
        self.closed = True
        self._root = self._canvas = self._icon = None

    def _on_close(self):
        self.closed = True
        # the icon is a Tk image: let it go here, in Tk's own thread, and not
        # wherever the collector happens to find it later
        self._icon = None
        if self._root is not None:
            try:
                self._root.destroy()
            except Exception:
                pass
            self._root = self._canvas = None

    def _redraw(self, *, now=False):
        if self._canvas is None:
            return
        # a redraw costs every point; between two of them the window only
        # processes its events, so a long run is not slowed by its own length
        moment = time.monotonic()
        if not now and self._drawn_at is not None and moment - self._drawn_at < REDRAW_EVERY:
            return
        self._drawn_at = moment
        try:
            _draw(self, self._fig)
            self._canvas.draw_idle()
        except Exception:
            self._on_close()

    def _record(self, name, args):
        self.calls.append((name, args))
        self.counts[name] += 1

    # ----- the operations -----------------------------------------------------------

    def update_graph(self, name, xs, ys, amount):
        self._record("update_graph", (name, Prefix(xs), Prefix(ys), amount))
        self.strategy_name = name
        self.xs, self.ys, self.amount = xs, ys, amount
        self._redraw()

    def keep_alive(self):
        self._record("keep_alive", ())
        if self._root is not None:
            try:
                self._root.update()
            except Exception:
                self._on_close()

    def run(self):
        self._record("run", ())
        self.finished = True
        cfg = settings()
        if self.headless or cfg["png_path"] is not None:
            self.png_path = render_png(self, cfg["png_path"] or _default_png(self.strategy_name))
        if self._root is not None:
            self._redraw(now=True)
            if cfg["hold"]:
                print("[Quorlin] the graph window stays open: close the graph window to "
                      "finish", flush=True)
                try:
                    self._root.mainloop()
                except Exception:
                    pass
            self._on_close()
        return None

    def __repr__(self):
        mode = "headless" if self.headless else ("closed" if self.closed else "window")
        return f"<LiveGraph {self.title!r} {mode}, {len(self.xs)} points>"
