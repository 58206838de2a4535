"""The exact odds over a whole grid of settings, and the exact distribution of
one run's final balance: what no sampling tool can show, since each cell
would cost it thousands of noisy simulated runs.

`solve_grid` solves every goal x loss limit of one table, base unit and
balance with `tessaro_odds.live`; `draw_map` draws the chance to win as a
heat map with the expected final balance in each cell; `best_lines` names
the best goal for each loss limit. `draw_final_balances` draws one setting's
`final_balances` as bars, with the start, the goal and the loss margin
marked and the expected final balance labelled. The drawing functions take a
matplotlib ``Figure`` that the caller owns, as `host.show.chart`'s do.
"""

from __future__ import annotations

import sys
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, List, Optional, Sequence

from host import odds as _odds
from host.amounts import money
from host.show import chart as _chart

#: The grid's shares of the balance: 20 goals and 20 loss limits.
GOAL_SHARES = tuple(round(0.05 * k, 2) for k in range(1, 21))        # 5% .. 100%
LOSS_SHARES = tuple(round(0.05 * k, 2) for k in range(1, 21))        # 5% .. 100%


@dataclass(frozen=True)
class Cell:
    goal: float
    max_loss: float
    won: Optional[float]          # None: not solved (the note says why)
    expected_balance: Optional[float]
    note: str = ""


def amounts(balance, shares: Sequence[float]) -> List[float]:
    """The shares of the balance as money amounts, rounded to the cent."""
    return [round(balance * share, 2) for share in shares]


def solve_grid(table: str, base_unit, balance, table_max, goals: Sequence, losses: Sequence,
               step: Callable[[], None] = lambda: None) -> List[List[Cell]]:
    """cells[i][j]: the odds of goal goals[j] with loss limit losses[i];
    `step` is called after each cell (a progress display)."""
    rows = []
    for max_loss in losses:
        row = []
        for goal in goals:
            row.append(_cell(table, base_unit, balance, goal, max_loss, table_max))
            step()
        rows.append(row)
    return rows


def _cell(table, base_unit, balance, goal, max_loss, table_max) -> Cell:
    try:
        odds = _odds.live(table, base_unit, balance, goal, max_loss, table_max)
    except _odds.OddsError as exc:
        return Cell(goal, max_loss, None, None, str(exc))
    return Cell(goal, max_loss, odds.labels["Won"], odds.expected_balance)


def best_lines(cells: List[List[Cell]], currency: str) -> List[str]:
    """For each loss limit, the goal with the best chance to win."""
    lines = [f"{'loss limit':>12}  {'best goal':>10}  {'chance to win':>13}  "
             f"{'expected final balance':>22}"]
    for row in cells:
        solved = [c for c in row if c.won is not None]
        if not solved:
            lines.append(f"{row[0].max_loss:>12,.2f}  {'-':>10}  {'not solved':>13}")
            continue
        best = max(solved, key=lambda c: c.won)   # the first of equal chances: the smallest goal
        lines.append(f"{best.max_loss:>12,.2f}  {best.goal:>10,.2f}  {_odds.pct(best.won, 2):>13}  "
                     f"{best.expected_balance:>18,.2f} {currency}")
    return lines


def draw_map(fig, cells: List[List[Cell]], *, balance, currency: str, title: str = "") -> None:
    """The chance to win of each goal (columns) and loss limit (rows) as
    colour, with the expected final balance written in the cell."""
    import numpy  # with matplotlib, loaded only when a picture is drawn

    fig.clear()
    ax = fig.add_subplot()
    won = numpy.array([[numpy.nan if c.won is None else c.won for c in row] for row in cells])
    image = ax.imshow(won * 100, origin="lower", aspect="auto", cmap="RdYlGn", vmin=0, vmax=100)
    fig.colorbar(image, ax=ax, label="chance to win (%)")
    for i, row in enumerate(cells):
        for j, c in enumerate(row):
            text = "-" if c.expected_balance is None else f"{c.expected_balance - balance:+.0f}"
            ax.text(j, i, text, ha="center", va="center", fontsize=5.5, color="#222222")
    goals = [c.goal for c in cells[0]]
    losses = [row[0].max_loss for row in cells]
    ax.set_xticks(range(len(goals)), [_chart._tick(g) for g in goals], rotation=90,
                  fontsize="x-small")
    ax.set_yticks(range(len(losses)), [_chart._tick(m) for m in losses], fontsize="x-small")
    ax.set_xlabel(f"goal ({currency})")
    ax.set_ylabel(f"loss limit ({currency})")
    ax.set_title(title + "\ncells: expected final balance minus the start", fontsize="small")


def draw_final_balances(fig, odds, *, initial, goal, max_loss, currency: str,
                        title: str = "") -> None:
    """The probability of each final balance (see chart.draw_distribution),
    the start, the goal and the loss margin as lines, the expected final
    balance labelled."""
    fig.clear()
    ax = fig.add_subplot()
    balances = [float(b) for b in odds.final_balances]
    probabilities = [100 * p for p in odds.final_balances.values()]
    _chart.draw_distribution(ax, balances, probabilities,
                             label="probability of the final balance", unit=f" {currency}")
    marks = [(float(initial), f"start {money(initial)}", _chart.START, ":"),
             (float(initial) + float(goal), f"goal {money(float(initial) + float(goal))}",
              _chart.GOAL, "--"),
             (float(initial) - float(max_loss),
              f"loss margin {money(float(initial) - float(max_loss))}", _chart.LOSS, "--")]
    for level, label, colour, style in marks:
        ax.axvline(level, color=colour, linestyle=style, linewidth=1.5, label=label)
    mean = odds.expected_balance
    ax.axvline(mean, color="#9467bd", linewidth=1.5, label=f"expected final balance {money(mean)}")
    ax.set_yscale("log")
    ax.set_xlabel(f"final balance ({currency})")
    ax.set_ylabel("probability (%, log scale)")
    ax.grid(True, color="#dddddd", linewidth=0.8)
    ax.legend(loc="upper right", fontsize="small")
    ax.set_title(title + f"\nthe run wins {_odds.pct(odds.labels['Won'], 2)} of the time",
                 fontsize="small")


# ----- the map command -----------------------------------------------------------------

def run_map(table: str, base_unit, balance, table_max, currency: str, png: Path) -> Path:
    """Solves the grid with a progress bar, prints the best goal of each
    loss limit and writes the heat map; returns the picture's path."""
    goals, losses = amounts(balance, GOAL_SHARES), amounts(balance, LOSS_SHARES)
    with _progress(len(goals) * len(losses)) as step:
        cells = solve_grid(table, base_unit, balance, table_max, goals, losses, step)
    print("\n".join(best_lines(cells, currency)))
    fig = _chart.new_figure()
    draw_map(fig, cells, balance=balance, currency=currency,
             title=f"{table}: base unit {money(base_unit)}, balance {money(balance)} {currency}, "
                   f"table maximum {money(table_max)}: exact chance to win")
    return _chart.save_png(fig, png)


def final_balances_png(odds, path: Path, *, initial, goal, max_loss, currency: str,
                       title: str = "") -> Path:
    """`odds --png FILE`: the exact distribution of one run's final balance."""
    fig = _chart.new_figure()
    draw_final_balances(fig, odds, initial=initial, goal=goal, max_loss=max_loss,
                        currency=currency, title=title)
    return _chart.save_png(fig, path)


class _progress:
    """A rich progress bar on a terminal, nothing elsewhere; entering it gives
    the function to call after each cell."""

    def __init__(self, total: int):
        self.total, self.bar = total, None

    def __enter__(self):
        if sys.stdout.isatty():
            try:
                from rich.progress import Progress  # the host group's, optional for a plain run
            except ImportError:
                return lambda: None
            self.bar = Progress(transient=True)
            self.bar.start()
            task = self.bar.add_task("solving", total=self.total)
            return lambda: self.bar.advance(task)
        return lambda: None

    def __exit__(self, *exc):
        if self.bar is not None:
            self.bar.stop()
        return False
