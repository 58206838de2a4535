"""The host's charts, drawn with matplotlib: a run's balance over its settled
bets, the cumulative profit over the recorded runs, and the exact success
probability of a table's base units.

The functions draw on a matplotlib ``Figure`` that the caller owns, so one
drawing serves the graph window (a Tk canvas) and the PNG files alike; no
pyplot state is involved.

Each function imports the matplotlib parts it uses: the commands that draw
nothing (``odds``, ``--help``, a run without its graph) never load matplotlib,
which takes longer to load than they take to run.
"""

from __future__ import annotations

import math
import textwrap
from pathlib import Path
from typing import Iterable, Optional, Sequence

from host import files as _files
from host.amounts import money
from host.safe_text import shown

WIDTH_IN, HEIGHT_IN, DPI = 9.0, 5.25, 100   # 900 x 525 pixels

CURVE = "#1f77b4"
START = "#555555"
GOAL = "#2ca02c"
LOSS = "#d62728"


def new_figure():
    from matplotlib.figure import Figure  # loaded when drawing, see above

    return Figure(figsize=(WIDTH_IN, HEIGHT_IN), dpi=DPI, layout="constrained")


def _tick(value, _pos=None) -> str:
    """A round tick label: 100,000 or 2.5, never 100000.00."""
    text = f"{value:,.2f}".rstrip("0").rstrip(".")
    return "0" if text in ("-0", "") else text


def _axes_ticks(ax) -> None:
    from matplotlib.ticker import FuncFormatter, MaxNLocator  # loaded when drawing, see above

    ax.yaxis.set_major_locator(MaxNLocator(nbins=8, steps=[1, 2, 2.5, 5, 10]))
    ax.yaxis.set_major_formatter(FuncFormatter(_tick))


def _finite(values) -> list:
    out = []
    for v in values:
        try:
            out.append(float(v))
        except (TypeError, ValueError):
            out.append(float("nan"))
    return out


def draw_balance(fig, xs: Sequence, ys: Sequence, *, initial, goal=None, max_loss=None,
                 currency: Optional[str] = None, title: str = "", stake=None,
                 note: Optional[str] = None) -> None:
    """The balance after each settled bet, with the start balance, the goal
    and the loss margin as labelled lines; `note` (why the run stopped) goes
    under the title."""
    from matplotlib.ticker import MaxNLocator  # loaded when drawing, see above

    fig.clear()
    ax = fig.add_subplot()
    unit = f" ({currency})" if currency else ""
    x, y = _finite(xs), _finite(ys)
    if x:
        ax.plot(x, y, color=CURVE, linewidth=2, marker="o" if len(x) <= 40 else None,
                markersize=4, label="balance", zorder=3)
    lines = []
    if initial is not None:
        start = float(initial)
        lines.append((start, f"start {money(start)}", START, ":"))
        if goal is not None:
            lines.append((start + float(goal), f"goal {float(goal):+,.2f} \u2192 "
                          f"{money(start + float(goal))}", GOAL, "--"))
        if max_loss is not None:
            lines.append((start - float(max_loss), f"loss limit {-float(max_loss):+,.2f} "
                          f"\u2192 {money(start - float(max_loss))} (loss margin)", LOSS,
                          "--"))
    for level, label, colour, style in lines:
        ax.axhline(level, color=colour, linestyle=style, linewidth=1.5, label=label)
    last = max([v for v in x if v == v] + [0.0])
    if last < 1:   # no bet settled: one point, one tick
        ax.set_xlim(-0.5, 0.5)
        ax.set_xticks([0])
    else:
        ax.set_xlim(-0.02 * last, 1.02 * last)
        ax.xaxis.set_major_locator(MaxNLocator(integer=True, nbins=10))
    _axes_ticks(ax)
    ax.set_xlabel("settled bets")
    ax.set_ylabel(f"balance{unit}")
    ax.grid(True, color="#dddddd", linewidth=0.8)
    ax.legend(loc="best", fontsize="small")
    if stake:
        ax.text(0.99, 0.01, f"next stake {money(stake)}{unit}", transform=ax.transAxes,
                ha="right", va="bottom", fontsize="small", color=START)
    if note:
        title = f"{title}\n" + "\n".join(textwrap.wrap(note, 110))
    ax.set_title(title, fontsize="medium")


def draw_profit(fig, runs: Iterable[dict]) -> None:
    """Cumulative profit over the recorded runs, one panel a currency: sums
    of different currencies share no axis."""
    from matplotlib.ticker import MaxNLocator  # loaded when drawing, see above

    fig.clear()
    per_currency: dict = {}
    for run in runs:
        cur = shown(run.get("currency") or "currency unknown")
        xs, ys = per_currency.setdefault(cur, ([0], [0.0]))
        xs.append(xs[-1] + 1)
        ys.append(ys[-1] + run["profit"])
    count = sum(len(xs) - 1 for xs, _ in per_currency.values())
    fig.suptitle(f"Cumulative profit over {count} recorded run{'' if count == 1 else 's'}"
                 + (", one panel a currency" if len(per_currency) > 1 else ""))
    if not per_currency:
        ax = fig.add_subplot()
        ax.set_xlabel("run (in the order started)")
        ax.set_ylabel("cumulative profit")
        return
    axes = fig.subplots(len(per_currency), 1, sharex=False, squeeze=False)[:, 0]
    for ax, (cur, (xs, ys)) in zip(axes, per_currency.items()):
        ax.plot(xs, ys, marker="o" if len(xs) <= 60 else None, markersize=4, linewidth=2,
                color=CURVE, label=f"net profit {float(ys[-1]):+,.2f} {cur}")
        ax.axhline(0, color=START, linestyle=":", linewidth=1.2)
        ax.xaxis.set_major_locator(MaxNLocator(integer=True, nbins=10))
        _axes_ticks(ax)
        ax.set_ylabel(f"profit ({cur})")
        ax.grid(True, color="#dddddd", linewidth=0.8)
        ax.legend(loc="best", fontsize="small")
    axes[-1].set_xlabel("run of that currency (in the order started)" if len(axes) > 1
                        else "run (in the order started)")


CHOSEN = "#ff7f0e"
OFF = "#9a9a9a"


def draw_success(fig, rows, *, chosen_index, currency: str, title: str = "",
                 estimate=None) -> None:
    """The exact success probability (percent) of each base unit of an offer,
    on a logarithmic unit axis with the offer's own units as ticks. `rows` are
    (unit, exact percentage or None, eligible); the chosen candidate is
    marked, and `estimate` = (index, percentage, (low, high)) draws a sampled
    estimate with its interval beside its candidate."""
    fig.clear()
    ax = fig.add_subplot()
    units = [float(u) for u, _, _ in rows]
    known = [(x, p, ok) for x, (_, p, ok) in zip(units, rows) if p is not None]
    if known:
        ax.plot([x for x, _, _ in known], [p for _, p, _ in known], color=CURVE, linewidth=1.5,
                zorder=2)
    on = [(x, p) for x, p, ok in known if ok]
    off = [(x, p) for x, p, ok in known if not ok]
    if on:
        ax.plot(*zip(*on), linestyle="none", marker="o", markersize=7, color=CURVE,
                label="eligible candidate", zorder=3)
    if off:
        ax.plot(*zip(*off), linestyle="none", marker="o", markersize=7, markerfacecolor="white",
                markeredgecolor=OFF, markeredgewidth=1.5,
                label="not eligible (scored 0 by the search)", zorder=3)
    pick = rows[chosen_index]
    if pick[1] is not None:
        x, y = units[chosen_index], pick[1]
        ax.plot([x], [y], linestyle="none", marker="*", markersize=18, color=CHOSEN,
                markeredgecolor="black", markeredgewidth=0.6, zorder=4,
                label=f"exact choice: {pick[0]} {currency} ({y:.2f}%)")
        ax.annotate(f"{y:.2f}%", (x, y), xytext=(0, 14), textcoords="offset points",
                    ha="center", va="bottom", fontsize="small", color="black")
    if estimate is not None:
        i, value, (low, high) = estimate
        ax.errorbar([units[i] * 1.06], [value], yerr=[[value - low], [high - value]],
                    fmt="D", markersize=5, color=GOAL, capsize=4, zorder=4,
                    label=f"module's estimate for {rows[i][0]}: {value}% (Wilson 95%)")
    _unit_axes(ax, units, currency=currency, ylabel="exact success probability (%)", title=title)


def draw_live_success(fig, rows, *, currency: str, title: str = "") -> None:
    """The exact live chance to win (percent) of each base unit, one line a
    table, on the logarithmic unit axis of `draw_success`; the best of them
    all is starred. `rows` are (table, unit, percentage or None)."""
    fig.clear()
    ax = fig.add_subplot()
    tables = list(dict.fromkeys(t for t, _, _ in rows))
    units = sorted({float(u) for _, u, _ in rows})
    solved = [(t, float(u), p) for t, u, p in rows if p is not None]
    # tables of one wheel often agree to the pixel: each its own marker and
    # size, the later ones drawn smaller on top, so that every one shows
    for i, table in enumerate(tables):
        line = sorted((u, p) for t, u, p in solved if t == table)
        if line:
            ax.plot(*zip(*line), marker="osD^v<>ph"[i % 9], markersize=max(3, 9 - i),
                    linewidth=max(0.8, 2.2 - 0.3 * i), label=table, zorder=3 + i / 100)
    missing = [(t, float(u)) for t, u, p in rows if p is None]
    if missing:
        ax.plot([u for _, u in missing], [0] * len(missing), linestyle="none", marker="x",
                markersize=7, color=OFF, label="not solved exactly", zorder=3)
    if solved:
        t, x, y = max(solved, key=lambda r: r[2])
        ax.plot([x], [y], linestyle="none", marker="*", markersize=18, color=CHOSEN,
                markeredgecolor="black", markeredgewidth=0.6, zorder=4,
                label=f"best: {_tick(x)} {currency} at {t} ({y:.2f}%)")
        ax.annotate(f"{y:.2f}%", (x, y), xytext=(0, 14), textcoords="offset points",
                    ha="center", va="bottom", fontsize="small", color="black")
    _unit_axes(ax, units, currency=currency, ylabel="exact live chance to win (%)", title=title)


def _unit_axes(ax, units, *, currency: str, ylabel: str, title: str) -> None:
    """A chance in percent over base units: a logarithmic unit axis with the
    units themselves as ticks (when they span more than one), 0% to 100%."""
    from matplotlib.ticker import (  # loaded when drawing, see above
        FixedLocator,
        FuncFormatter,
        MultipleLocator,
        NullLocator,
    )

    ticks = sorted(set(units))
    if len(ticks) > 1 and min(ticks) > 0:
        ax.set_xscale("log")
        ax.set_xlim(min(ticks) / 1.4, max(ticks) * 1.4)
    ax.xaxis.set_major_locator(FixedLocator(ticks))
    ax.xaxis.set_minor_locator(NullLocator())
    ax.xaxis.set_major_formatter(FuncFormatter(_tick))
    ax.set_ylim(-3, 105)
    ax.yaxis.set_major_locator(MultipleLocator(10))
    ax.yaxis.set_major_formatter(FuncFormatter(lambda v, _p: f"{v:.0f}%"))
    ax.set_xlabel(f"base unit ({currency}, logarithmic scale)")
    ax.set_ylabel(ylabel)
    ax.grid(True, color="#dddddd", linewidth=0.8)
    ax.legend(loc="best", fontsize="small")
    ax.set_title(title)


def draw_sessions(fig, series, *, currency: str, title: str = "", bins: int = 60) -> None:
    """A series of runs from one bankroll (`host.odds.sessions.Series`): on
    the left the chance of ruin and of a grown bankroll after each run, on
    the right the distribution of the bankroll after the last run, gathered
    into at most `bins` bars, with the start, the floor and the expected
    bankroll marked."""
    from matplotlib.ticker import FuncFormatter, MaxNLocator  # loaded when drawing, see above

    fig.clear()
    left, right = fig.subplots(1, 2, width_ratios=[1, 1.3])
    runs = list(range(1, series.runs + 1))
    many = series.runs > 40
    left.plot(runs, [100 * p for p in series.ruin_by], color=LOSS, linewidth=2,
              marker=None if many else "o", markersize=4, label="ruined by then")
    left.plot(runs, [100 * p for p in series.grows_by], color=GOAL, linewidth=2,
              marker=None if many else "o", markersize=4, label="bankroll above the start")
    left.set_ylim(-3, 105)
    left.xaxis.set_major_locator(MaxNLocator(integer=True, nbins=8))
    left.yaxis.set_major_formatter(FuncFormatter(lambda v, _p: f"{v:.0f}%"))
    left.set_xlabel("run")
    left.set_ylabel("chance (%)")
    left.grid(True, color="#dddddd", linewidth=0.8)
    left.legend(loc="best", fontsize="small")

    values = [v / 100 for v in series.values]
    # the last thousandth of the mass reaches far and would squeeze the rest
    low, high = min(values), series.quantile(0.999) / 100
    kept = [(v, p) for v, p in zip(values, series.after) if v <= high]
    floor, start = series.floor / 100, series.bankroll / 100
    span = max(high, start) - min(low, floor)    # the axis shows the start and the floor
    width = max(span / bins, min((b - a for a, b in zip(values, values[1:])), default=0.01))
    bars: dict = {}
    for v, p in kept:
        # the bars' edges fall on the floor, so that no bar holds ruined and
        # playing bankrolls both
        key = math.floor((v - floor) / width + 1e-9)
        bars[key] = bars.get(key, 0.0) + p
    xs = [floor + (k + 0.5) * width for k in bars]
    colours = [LOSS if x < floor else CURVE for x in xs]
    right.bar(xs, [100 * p for p in bars.values()], width=width, color=colours,
              edgecolor="white", linewidth=0.3)
    expected = series.expected_by[-1] / 100
    for level, label, colour, style in (
            (start, f"start {money(start)}", START, ":"),
            (floor, f"ruin under {money(floor)} ({100 * series.ruin_by[-1]:.2f}%)", LOSS, "--"),
            (expected, f"expected {money(expected)}", "#9467bd", "-")):
        right.axvline(level, color=colour, linestyle=style, linewidth=1.5, label=label)
    right.xaxis.set_major_formatter(FuncFormatter(_tick))
    right.set_xlabel(f"bankroll after run {series.runs} ({currency})")
    right.set_ylabel("probability (%)")
    right.grid(True, color="#dddddd", linewidth=0.8)
    right.legend(loc="best", fontsize="small")
    right.set_title(f"grows with chance {100 * series.grows:.2f}%", fontsize="small")
    fig.suptitle(title, fontsize="medium")


#: Up to this many values a distribution is drawn a bar each; more are
#: summed into BINS equal bins drawn as one filled step line, which draws
#: in a moment where thousands of bars took many seconds.
MOST_BARS = 200
BINS = 200


def draw_distribution(ax, values: Sequence, probabilities: Sequence, *, label: str,
                      unit: str = "") -> None:
    """The probability of each value, on a logarithmic probability axis: a
    bar each, or for many values the probability of each bin as one filled
    step line, its label saying how wide a bin is."""
    if len(values) <= MOST_BARS:
        ax.bar(values, probabilities, width=_bar_width(values), color=CURVE, label=label)
        return
    import numpy  # noqa: PLC0415  (matplotlib's own)

    low, high = min(values), max(values)
    edges = numpy.linspace(low, high, BINS + 1)
    sums, _ = numpy.histogram(values, bins=edges, weights=probabilities)
    floor = min(p for p in probabilities if p > 0) / 10
    ax.stairs(numpy.maximum(sums, floor), edges, baseline=floor, fill=True, color=CURVE,
              label=f"{label}, summed in bins of {_tick(edges[1] - edges[0])}{unit}")
    ax.set_ylim(bottom=floor)


def _bar_width(values: Sequence) -> float:
    """Bars as wide as the closest two values allow, and visible at all."""
    if len(values) < 2:
        return 1.0
    span = values[-1] - values[0]
    closest = min(b - a for a, b in zip(values, values[1:]))
    return max(closest, span / 400)


def save_png(fig, path) -> Path:
    """Write the figure as a PNG, atomically (see files.write_replacing): an
    older picture stays as it was when the writing fails."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg  # loaded when drawing, see above

    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    FigureCanvasAgg(fig)
    return _files.write_replacing(path, lambda out: fig.savefig(out, format="png"))
