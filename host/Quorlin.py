"""Live graph of a run: the balance curve and the current stake.

``LiveGraph`` opens a Tk window when there is a display.  ``keep_alive()``
processes the window's pending events and returns at once; ``run()`` shows the
window until the user closes it.  Without a display, or when asked (setting
``configure(headless=True)`` or environment ``QUORLIN_HEADLESS=1``), no window
is made and ``run()`` draws the curve into a PNG file and returns.  A PNG is
also written by ``run()`` whenever ``png_path`` (or ``QUORLIN_PNG``) is set.
``configure(hold=False)`` (``QUORLIN_HOLD=0``) makes ``run()`` close the window
and return instead of waiting for the user.

Every call on a graph is recorded in its ``calls`` list, and the latest graphs
are kept in ``windows``.
"""

from __future__ import annotations

import os
import sys
from collections import deque
from datetime import datetime
from pathlib import Path

__all__ = ["LiveGraph", "configure", "settings", "windows", "render_png"]

_settings = {"headless": None, "png_path": None, "hold": None, "out_dir": None}

#: The most recent graphs, newest last.
windows: deque = deque(maxlen=16)

WIDTH, HEIGHT = 720, 420
_MARGIN_L, _MARGIN_R, _MARGIN_T, _MARGIN_B = 70, 20, 50, 40
_BG, _FG, _GRID, _CURVE, _START = "#101820", "#e8e8e8", "#34424f", "#3ec46d", "#c9a227"


def configure(*, headless=None, png_path=None, hold=None, out_dir=None, reset=False):
    """Change the graph settings; ``None`` leaves a setting as it is and
    ``reset=True`` first returns every setting to its default."""
    if reset:
        for key in _settings:
            _settings[key] = None
    for key, value in (("headless", headless), ("png_path", png_path),
                       ("hold", hold), ("out_dir", out_dir)):
        if value is not None:
            _settings[key] = value


def _env_flag(name):
    value = os.environ.get(name)
    if value is None or value.strip() == "":
        return None
    return value.strip().lower() in ("1", "true", "yes", "on")


def settings() -> dict:
    headless = _settings["headless"]
    if headless is None:
        headless = _env_flag("QUORLIN_HEADLESS")
    if headless is None:
        headless = sys.platform.startswith("linux") and not os.environ.get("DISPLAY")
    hold = _settings["hold"]
    if hold is None:
        hold = _env_flag("QUORLIN_HOLD")
    if hold is None:
        hold = True
    png = _settings["png_path"] or os.environ.get("QUORLIN_PNG") or None
    return {"headless": bool(headless), "hold": bool(hold),
            "png_path": Path(png).expanduser() if png else None,
            "out_dir": _settings["out_dir"]}


def _default_png(strategy_name) -> Path:
    out = settings()["out_dir"]
    if out is None:
        base = os.environ.get("XDG_DATA_HOME") or os.path.join(os.path.expanduser("~"),
                                                              ".local", "share")
        out = Path(base) / "borvane" / "graphs"
    safe = "".join(c if c.isalnum() or c in "-_" else "_" for c in str(strategy_name)) or "run"
    stamp = datetime.now().strftime("%Y%m%d-%H%M%S-%f")
    return Path(out) / f"{safe}-{stamp}.png"


def _number(v):
    try:
        return float(v)
    except (TypeError, ValueError):
        return None


def _layout(xs, ys, initial, width, height):
    """Screen points of the curve, the start line and the axis labels."""
    pts = [(float(x), float(y)) for x, y in zip(xs, ys)
           if _number(x) is not None and _number(y) is not None]
    values = [y for _, y in pts]
    if _number(initial) is not None:
        values.append(float(initial))
    lo, hi = (min(values), max(values)) if values else (0.0, 1.0)
    if hi - lo < 1e-9:
        lo, hi = lo - 1, hi + 1
    pad = (hi - lo) * 0.08
    lo, hi = lo - pad, hi + pad
    x_max = max([x for x, _ in pts] + [1.0])
    x_min = min([x for x, _ in pts] + [0.0])
    if x_max - x_min < 1e-9:
        x_max = x_min + 1
    left, right = _MARGIN_L, width - _MARGIN_R
    top, bottom = _MARGIN_T, height - _MARGIN_B

    def sx(x):
        return left + (x - x_min) / (x_max - x_min) * (right - left)

    def sy(y):
        return bottom - (y - lo) / (hi - lo) * (bottom - top)

    curve = [(sx(x), sy(y)) for x, y in pts]
    start = sy(float(initial)) if _number(initial) is not None else None
    ticks = [(sy(lo + (hi - lo) * i / 4), f"{lo + (hi - lo) * i / 4:.2f}") for i in range(5)]
    return {"curve": curve, "start": start, "ticks": ticks,
            "box": (left, top, right, bottom), "x_range": (x_min, x_max)}


def _caption(graph) -> str:
    last = graph.ys[-1] if graph.ys else graph.initial_balance
    return f"{graph.strategy_name}   balance {last}   stake {graph.amount}"


def render_png(graph, path) -> Path:
    """Draw a graph's current curve into a PNG file."""
    from PIL import Image, ImageDraw

    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    img = Image.new("RGB", (WIDTH, HEIGHT), _BG)
    draw = ImageDraw.Draw(img)
    lay = _layout(graph.xs, graph.ys, graph.initial_balance, WIDTH, HEIGHT)
    left, top, right, bottom = lay["box"]
    for y, label in lay["ticks"]:
        draw.line([(left, y), (right, y)], fill=_GRID)
        draw.text((6, y - 6), label, fill=_FG)
    draw.rectangle([left, top, right, bottom], outline=_FG)
    if lay["start"] is not None:
        draw.line([(left, lay["start"]), (right, lay["start"])], fill=_START, width=1)
    if len(lay["curve"]) > 1:
        draw.line(lay["curve"], fill=_CURVE, width=2)
    for x, y in lay["curve"][-1:]:
        draw.ellipse([x - 3, y - 3, x + 3, y + 3], fill=_CURVE)
    draw.text((left, 14), f"{graph.title}: {_caption(graph)}", fill=_FG)
    draw.text((left, bottom + 12), f"spins {lay['x_range'][0]:g} .. {lay['x_range'][1]:g}",
              fill=_FG)
    tmp = path.with_name(path.name + ".tmp")
    img.save(tmp, format="PNG")
    os.replace(tmp, path)
    return path


class LiveGraph:
    """A run's balance curve, in a Tk window or (headless) a PNG file."""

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
        self.calls = [("LiveGraph", (title, strategy_name, icon_path, initial_balance))]
        cfg = settings()
        self.headless = cfg["headless"]
        self._root = self._canvas = None
        if not self.headless:
            try:
                self._open_window()
            except Exception:  # no usable display: fall back to the picture
                self._root = None
                self.headless = True
        windows.append(self)

    # ----- window ------------------------------------------------------------------

    def _open_window(self):
        import tkinter

        root = tkinter.Tk()
        root.title(f"{self.title} - {self.strategy_name}")
        root.protocol("WM_DELETE_WINDOW", self._on_close)
        self._set_icon(root)
        canvas = tkinter.Canvas(root, width=WIDTH, height=HEIGHT, background=_BG,
                                highlightthickness=0)
        canvas.pack(fill="both", expand=True)
        canvas.bind("<Configure>", lambda _e: self._draw())
        self._root, self._canvas = root, canvas
        self._draw()
        root.update()

    def _set_icon(self, root):
        path = self.icon_path
        if not path or not os.path.isfile(str(path)):
            return
        try:
            from PIL import Image, ImageTk

            self._icon = ImageTk.PhotoImage(Image.open(str(path)), master=root)
            root.iconphoto(True, self._icon)
        except Exception:  # an unreadable icon is no reason to fail the run
            self._icon = None

    def _on_close(self):
        self.closed = True
        if self._root is not None:
            try:
                self._root.destroy()
            except Exception:
                pass
            self._root = self._canvas = None

    def _draw(self):
        c = self._canvas
        if c is None:
            return
        try:
            width = max(c.winfo_width(), 200) if c.winfo_width() > 1 else WIDTH
            height = max(c.winfo_height(), 150) if c.winfo_height() > 1 else HEIGHT
            c.delete("all")
            lay = _layout(self.xs, self.ys, self.initial_balance, width, height)
            left, top, right, bottom = lay["box"]
            for y, label in lay["ticks"]:
                c.create_line(left, y, right, y, fill=_GRID)
                c.create_text(left - 6, y, text=label, fill=_FG, anchor="e")
            c.create_rectangle(left, top, right, bottom, outline=_FG)
            if lay["start"] is not None:
                c.create_line(left, lay["start"], right, lay["start"], fill=_START, dash=(4, 3))
            if len(lay["curve"]) > 1:
                c.create_line(*[v for p in lay["curve"] for v in p], fill=_CURVE, width=2)
            for x, y in lay["curve"][-1:]:
                c.create_oval(x - 3, y - 3, x + 3, y + 3, fill=_CURVE, outline=_CURVE)
            c.create_text(left, 22, text=_caption(self), fill=_FG, anchor="w")
        except Exception:
            self._on_close()

    # ----- the operations -----------------------------------------------------------

    def update_graph(self, name, xs, ys, amount):
        self.calls.append(("update_graph", (name, list(xs), list(ys), amount)))
        self.strategy_name = name
        self.xs, self.ys, self.amount = list(xs), list(ys), amount
        self._draw()

    def keep_alive(self):
        self.calls.append(("keep_alive", ()))
        if self._root is not None:
            try:
                self._root.update()
            except Exception:
                self._on_close()

    def run(self):
        self.calls.append(("run", ()))
        cfg = settings()
        if self.headless or cfg["png_path"] is not None:
            self.png_path = render_png(self, cfg["png_path"] or _default_png(self.strategy_name))
        if self._root is not None:
            if cfg["hold"]:
                try:
                    self._root.mainloop()
                except Exception:
                    pass
            self._on_close()
        return None

    def __repr__(self):
        mode = "headless" if self.headless else ("closed" if self.closed else "window")
        return f"<LiveGraph {self.title!r} {mode}, {len(self.xs)} points>"
