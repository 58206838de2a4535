"""The exact odds over a whole grid of settings, and the exact distribution of
one run's final balance: what no sampling tool can show, since each cell
would cost it thousands of noisy simulated runs.

`solve_grid` solves every goal x loss limit of one table, base unit and
balance on a pool of threads (the solves run without the interpreter lock),
each cell through `solve`, the one place a setting's odds are fetched (a
cell past the exact budget is sampled on its own thread of the pool);
`plan` says beforehand how many states that takes, from `estimated_states`,
and how long the sampled cells take, from `sample_seconds`, so that the
user knows the cost before the first cell; `draw_map` draws the chance to win as a
heat map with the expected final balance in each cell; `best_lines` names
the best goal for each loss limit. `draw_final_balances` draws one setting's
`final_balances` as bars, with the start, the goal and the loss margin
marked and the expected final balance labelled. The drawing functions take a
matplotlib ``Figure`` that the caller owns, as `host.show.chart`'s do.
"""

from __future__ import annotations

import functools
import os
from concurrent import futures
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, List, Optional, Sequence

from host import odds as _odds
from host.amounts import money
from host.show import chart as _chart
from host.show import progress as _progress

#: The grid's shares of the balance: 20 goals and 20 loss limits.
GOAL_SHARES = tuple(round(0.05 * k, 2) for k in range(1, 21))        # 5% .. 100%
LOSS_SHARES = tuple(round(0.05 * k, 2) for k in range(1, 21))        # 5% .. 100%


#: The states one exact live solve may build, as the odds module allows
#: (tessaro_odds.LIVE_BUDGET): a setting counted past this is refused before
#: any state is built, as is one whose states are only estimated past 1.5
#: times this.
LIVE_BUDGET = 5_000_000

#: Seconds of one thread a state costs, measured on the solver (bench/odds.py
#: --large: 1.5 us a state at 100k states, 3.4 us at 4.75M): the cost of a
#: state grows slowly with the size of the chain.
SECONDS_A_STATE = 1.6e-6
SECONDS_A_STATE_PER_MILLION = 0.4e-6

#: How much slower a state is solved when threads solve side by side (the
#: CPU time of a map on 8 threads against 1, measured).
THREADS_SLOWER = 1.2

#: Seconds of one thread a sampled spin costs, measured on the sampler (10^5
#: runs of settings past the budget on one thread: 2.8 to 3.7 ns a spin).
SECONDS_A_SPIN = 3.2e-9

#: The runs of the first, small sample that tells how many spins a sampled
#: cell's runs take: a hundredth of its TABLE_SAMPLE_RUNS, its mean of spins
#: within some 15% of theirs (measured).
PILOT_RUNS = 1000


@dataclass(frozen=True)
class Cell:
    goal: float
    max_loss: float
    won: Optional[float]          # None: not solved (the note says why)
    expected_balance: Optional[float]
    note: str = ""
    sampled: bool = False         # estimated by sampled runs, past the exact budget


@dataclass(frozen=True)
class Plan:
    """What a grid will cost: the states of each cell (rows of losses,
    columns of goals), as estimated from the setting alone, and the seconds
    of one thread that the sample of each cell past the budget takes
    (`sampling`, none for an exact cell), solved on `jobs` threads by a
    machine of `processors` that other work keeps `load` busy."""
    states: List[List[float]]
    jobs: int
    processors: int = 1
    load: float = 0.0
    sampling: Optional[List[List[float]]] = None

    @property
    def cells(self) -> int:
        return sum(len(row) for row in self.states)

    @property
    def past_budget(self) -> int:
        """The cells that the exact solve refuses at once."""
        return sum(1 for row in self.states for n in row if _past_budget(n))

    @property
    def total_states(self) -> int:
        return round(sum(states_built(n) for row in self.states for n in row))

    def _samples(self) -> List[float]:
        return [s for row in self.sampling or () for s in row]

    @property
    def total_work(self) -> float:
        """The whole grid in the progress's measure (see `cell_work`), the
        sum of its cells' work as the progress adds it, unrounded."""
        states = sum(states_built(n) for row in self.states for n in row)
        return states + sum(self._samples()) / SECONDS_A_STATE

    def work(self) -> List[List[float]]:
        """Each cell in the progress's measure (see `cell_work`)."""
        sampling = self.sampling or [[0.0] * len(row) for row in self.states]
        return [[states_built(n) + s / SECONDS_A_STATE for n, s in zip(row, samples)]
                for row, samples in zip(self.states, sampling)]

    @property
    def seconds(self) -> float:
        """The time: the threads share the work, each slower than one alone
        (they share the memory), and no grid is quicker than its largest
        cell. A busy machine shares its processors out fairly among all the
        work there is, ours and the load."""
        costs = [_seconds(states_built(n)) for row in self.states for n in row] + self._samples()
        threads = max(1.0, min(self.jobs, self.processors * self.jobs / (self.load + self.jobs)))
        slower = THREADS_SLOWER if self.jobs > 1 else 1.0
        return max(sum(costs) * slower / threads, max(costs, default=0.0))


def _past_budget(states: float) -> bool:
    # a count (an int) is refused past the budget itself; an estimate (a
    # float, for moves the module cannot count) only past 1.5 times it
    return states > (LIVE_BUDGET if isinstance(states, int) else 1.5 * LIVE_BUDGET)


def states_built(states: float) -> float:
    """The states a cell's exact solve builds before it ends: none when it
    is refused at once, the budget at most."""
    return 0.0 if _past_budget(states) else min(states, LIVE_BUDGET)


def _seconds(states: float) -> float:
    return states * (SECONDS_A_STATE + SECONDS_A_STATE_PER_MILLION * states / 1e6)


def estimated_states(base_unit, balance, goal, max_loss, table_max) -> float:
    """How many states the live chain of a setting has, without building
    one: the odds module's own count (`tessaro_odds.live_states`), by which
    it refuses a setting; an estimate for a setting whose moves it cannot
    count. A setting it cannot solve at all counts no states."""
    try:
        return _odds._module().live_states("Roulette", base_unit, balance, goal, max_loss,
                                           table_max)
    except ValueError:
        return 0.0


def sample_seconds(table: str, base_unit, balance, goal, max_loss, table_max,
                   states: Optional[float] = None) -> float:
    """Seconds of one thread that the sample of a setting past the exact
    budget takes (none for a setting within it, `states` its count when
    known): its TABLE_SAMPLE_RUNS runs times their spins, which a first
    sample of PILOT_RUNS runs counts, at SECONDS_A_SPIN a spin."""
    if states is None:
        states = estimated_states(base_unit, balance, goal, max_loss, table_max)
    if not _past_budget(states):
        return 0.0
    return _odds.TABLE_SAMPLE_RUNS * _pilot_spins(table, base_unit, balance, goal, max_loss,
                                                  table_max) * SECONDS_A_SPIN


@functools.lru_cache(maxsize=4096)      # the plan and the grid's progress ask alike
def _pilot_spins(table, base_unit, balance, goal, max_loss, table_max) -> float:
    try:
        return _odds._module().live_sampled(table, base_unit, balance, goal, max_loss,
                                            table_max, runs=PILOT_RUNS, seed=0,
                                            threads=1).expected_spins
    except ValueError:            # a setting the sampler refuses: solved at once, as refused
        return 0.0


def cell_work(table: str, base_unit, balance, goal, max_loss, table_max) -> float:
    """A setting's share of a progress, in states: those its exact solve
    builds, or for one past the budget the states that an exact solve
    builds in its sample's time (at SECONDS_A_STATE a state)."""
    states = estimated_states(base_unit, balance, goal, max_loss, table_max)
    return states_built(states) + sample_seconds(table, base_unit, balance, goal, max_loss,
                                                 table_max, states) / SECONDS_A_STATE


def cells_work(settings: Sequence[tuple], jobs: int = 1) -> List[float]:
    """`cell_work` of each (table, base_unit, balance, goal, max_loss,
    table_max), the first samples of those past the budget on `jobs`
    threads."""
    return _each(cell_work, settings, jobs)


def _each(function, calls: Sequence[tuple], jobs: int) -> list:
    pool = futures.ThreadPoolExecutor(max_workers=max(1, jobs), thread_name_prefix="plan")
    try:
        return list(pool.map(lambda call: function(*call), calls))
    finally:
        pool.shutdown(wait=False, cancel_futures=True)   # an interruption leaves the rest


def plan(base_unit, balance, table_max, goals: Sequence, losses: Sequence, jobs: int,
         table: str = "Roulette") -> Plan:
    """What the grid of `goals` x `losses` costs on `jobs` threads; the
    first samples of its cells past the budget run on as many."""
    states = [[estimated_states(base_unit, balance, g, m, table_max) for g in goals]
              for m in losses]
    seconds = _each(sample_seconds, [(table, base_unit, balance, g, m, table_max, states[i][j])
                                     for i, m in enumerate(losses)
                                     for j, g in enumerate(goals)], jobs)
    sampling = [seconds[i * len(goals):(i + 1) * len(goals)] for i in range(len(losses))]
    return Plan(states, max(1, jobs), default_jobs(), load(), sampling)


def load() -> float:
    """The work the machine runs now, in processors busy (the load of the
    last minute)."""
    try:
        return os.getloadavg()[0]
    except OSError:               # no load figure on this system
        return 0.0


def default_jobs() -> int:
    """The processors this process may run on."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:        # not on Linux
        return os.cpu_count() or 1


def solve(table: str, base_unit, balance, goal, max_loss, table_max, *, threads=None):
    """The odds of one setting, as the map and the sweep both show them:
    exact, or sampled past the exact budget (on `threads` threads, every
    core by default: the same numbers either way)."""
    return _odds.answer(table, base_unit, balance, goal, max_loss, table_max,
                        runs=_odds.TABLE_SAMPLE_RUNS, seed=0, threads=threads)


def amounts(balance, shares: Sequence[float]) -> List[float]:
    """The shares of the balance as money amounts, rounded to the cent."""
    return [round(balance * share, 2) for share in shares]


def solve_grid(table: str, base_unit, balance, table_max, goals: Sequence, losses: Sequence,
               step: Callable[[float], None] = lambda states: None, *, jobs: int = 1,
               wait: Callable[[], None] = lambda: None,
               planned: Optional[Plan] = None) -> List[List[Cell]]:
    """cells[i][j]: the odds of goal goals[j] with loss limit losses[i],
    solved on `jobs` threads; each cell is the same whatever the number of
    threads. A cell past the budget is sampled on its own thread of the
    pool, so that `jobs` threads are all the cores a grid takes (the numbers
    are those of a sample on every core). `step` is called with the work of
    each cell solved (see `cell_work`), `wait` at least every quarter of a
    second meanwhile (a progress display); `planned`, the grid's `plan`,
    spares counting its cells again. An interruption cancels the cells not
    started; those under way end before the interpreter does."""
    sizes = planned.work() if planned is not None else [
        [cell_work(table, base_unit, balance, g, m, table_max) for g in goals] for m in losses]
    # the longest first, so that no long cell is left alone at the end
    order = sorted(((i, j) for i in range(len(losses)) for j in range(len(goals))),
                   key=lambda ij: -sizes[ij[0]][ij[1]])
    cells: List[List[Optional[Cell]]] = [[None] * len(goals) for _ in losses]
    pool = futures.ThreadPoolExecutor(max_workers=max(1, jobs), thread_name_prefix="map")
    try:
        pending = {pool.submit(_cell, table, base_unit, balance, goals[j], losses[i],
                               table_max): (i, j) for i, j in order}
        while pending:
            done, _ = futures.wait(pending, timeout=0.25,
                                   return_when=futures.FIRST_COMPLETED)
            for future in done:
                i, j = pending.pop(future)
                cells[i][j] = future.result()
                step(sizes[i][j])
            wait()
    finally:
        pool.shutdown(wait=False, cancel_futures=True)
    return cells


def _cell(table, base_unit, balance, goal, max_loss, table_max) -> Cell:
    try:
        odds = solve(table, base_unit, balance, goal, max_loss, table_max, threads=1)
    except _odds.OddsError as exc:
        return Cell(goal, max_loss, None, None, str(exc))
    return Cell(goal, max_loss, odds.labels["Won"], odds.expected_balance,
                sampled=bool(getattr(odds, "sampled", False)))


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


#: The size of a cell's label, in points: at the picture's 100 dots an inch
#: its digits stand some 9 pixels high, and read at a glance.
LABEL_POINTS = 9.0
#: The room of one cell, in inches: a label of two lines ("+12", "sampled")
#: at LABEL_POINTS fits inside it.
CELL_INCHES = (0.62, 0.42)
#: Room around the cells: the title, the ticks and their names, the colour bar.
MARGIN_INCHES = (2.6, 1.7)


def map_figure(cells: List[List[Cell]]):
    """A figure as large as the grid needs for its cells' labels to be
    read (the pictures' usual size for a small grid)."""
    from matplotlib.figure import Figure  # loaded when drawing

    width = max(_chart.WIDTH_IN, MARGIN_INCHES[0] + CELL_INCHES[0] * len(cells[0]))
    height = max(_chart.HEIGHT_IN, MARGIN_INCHES[1] + CELL_INCHES[1] * len(cells))
    return Figure(figsize=(width, height), dpi=_chart.DPI, layout="constrained")


def _ink(rgba) -> str:
    """Dark text on a light cell, white on a dark one (the deep red and green
    ends of the scale)."""
    red, green, blue = rgba[:3]
    return "#222222" if 0.299 * red + 0.587 * green + 0.114 * blue > 0.45 else "white"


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
            text = "-" if c.expected_balance is None else change_label(c.expected_balance - balance)
            if c.sampled:
                text += "\nsampled"
            ink = "#222222" if c.won is None else _ink(image.to_rgba(100 * c.won))
            ax.text(j, i, text, ha="center", va="center", fontsize=LABEL_POINTS, color=ink,
                    linespacing=1.0)
    goals = [c.goal for c in cells[0]]
    losses = [row[0].max_loss for row in cells]
    ax.set_xticks(range(len(goals)), [_chart._tick(g) for g in goals], rotation=90,
                  fontsize="small")
    ax.set_yticks(range(len(losses)), [_chart._tick(m) for m in losses], fontsize="small")
    ax.set_xlabel(f"goal ({currency})")
    ax.set_ylabel(f"loss limit ({currency})")
    ax.set_title(title + "\ncells: expected final balance minus the start", fontsize="medium")


def change_label(change: float) -> str:
    """A cell's expected change of balance, short: whole units from 10 on,
    and below that as many decimals as keep a small loss from reading as 0
    ("-0.3", "-0.04"); a change under a cent reads 0."""
    size = abs(change)
    if round(size, 2) == 0:
        return "0"
    digits = 0 if round(size) >= 10 else 1 if round(size, 1) >= 0.1 else 2
    return f"{change:+.{digits}f}"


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

#: A map estimated to take longer than this starts only when asked to.
LONG_SECONDS = 10 * 60


def plan_line(p: Plan) -> str:
    """What a map will solve and about how long it takes, before it starts."""
    past = (f"; {p.past_budget} of them past the exact budget of {LIVE_BUDGET:,} states"
            if p.past_budget else "")
    threads = f"{p.jobs} thread" + ("" if p.jobs == 1 else "s")
    return (f"{p.cells} cells, about {p.total_states:,} states to solve on {threads}: about "
            f"{_progress.clock(p.seconds)}{past}")


def run_map(table: str, base_unit, balance, table_max, currency: str, png: Path, *,
            jobs: int = 1, planned: Optional[Plan] = None) -> Path:
    """Solves the grid with a progress display, prints the best goal of each
    loss limit and writes the heat map; returns the picture's path.
    `planned` is the grid's `plan` when the caller has made it already."""
    goals, losses = amounts(balance, GOAL_SHARES), amounts(balance, LOSS_SHARES)
    p = planned or plan(base_unit, balance, table_max, goals, losses, jobs, table)
    with _progress.Meter(p.total_work, p.cells, estimate=p.seconds) as meter:
        cells = solve_grid(table, base_unit, balance, table_max, goals, losses, meter.advance,
                           jobs=jobs, wait=meter.tick, planned=p)
    print("\n".join(best_lines(cells, currency)))
    fig = map_figure(cells)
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
