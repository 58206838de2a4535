"""Sweeps a grid of 282 realistic live settings and says how each was
answered: exact within the state budget, sampled past it, or unsolved.

    PYTHONPATH=<build> python bench/grid.py [--out DIR] [--jobs N] [--grid-only]

The grid is drawn from a fixed seed over the ranges players use: base units
0.01-5, balances 50-10,000, goals and loss limits as shares of the balance,
table maxima 100-5,000, on "Roulette" and "Instant Roulette". Each drawn
setting is placed by the odds module's own count of its states
(`tessaro_odds.live_states`) into one of four bins, filled to fixed sizes:
many small settings, some near the budget, some past it (with the settings
past the budget that bench/odds.py times, and its largest live ones), and a
few on "Instant Roulette". The same module gives the same grid.

The grid is written to DIR/grid.csv and swept by `python -m host sweep`
into DIR/rows.csv on --jobs threads (2 by default: the machine may be
shared); rows that DIR/rows.csv already holds are kept and not solved again,
so the times then cover only the rest. The summary gives the count of each
answer, the largest exact count of states, the sweep's wall and CPU time,
and every unsolved row with its note (and any setting without a row).
"""
import argparse
import csv
import os
import pathlib
import random
import resource
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "bench"))

from odds import LIVE_LARGE, LIVE_SCALING, PAST_BUDGET  # noqa: E402

SETTINGS = 282
SEED = 1
COLUMNS = ("table", "base_unit", "balance", "goal", "max_loss", "table_max")

BASE_UNITS = (0.01, 0.02, 0.05, 0.1, 0.2, 0.25, 0.5, 1, 2, 5)
BALANCES = (50, 100, 200, 250, 500, 1000, 2000, 2500, 5000, 10000)
GOAL_SHARES = (0.05, 0.1, 0.15, 0.2, 0.3, 0.5, 0.75, 1.0)
LOSS_SHARES = (0.1, 0.2, 0.25, 0.5, 0.7, 0.75, 1.0)
TABLE_MAXIMA = (100, 250, 500, 1000, 2500, 5000)

#: The budget of one exact solve, as the odds module has it.
BUDGET = 5_000_000
#: The bins by the states of a setting, each with the settings it takes:
#: the fixed ones first, then drawn ones up to its size.
NEAR = 1_000_000          # from here to the budget: near it
SIZES = {"small": 212, "near": 22, "past": 40, "instant": 8}


def _fixed():
    """The settings bench/odds.py times, kept in the grid by their bins; but
    a base unit under a cent, which no table takes and the host refuses as
    an amount (`odds` and `sweep` alike)."""
    within = [s for s, _ in LIVE_LARGE] + list(LIVE_SCALING)
    return {"past": [s for s in PAST_BUDGET if round(s[1], 2) == s[1]],
            "near": [s for s in within if s[0] == "Roulette"],
            "instant": [s for s in within if s[0] != "Roulette"]}


def _draw(rng):
    table = "Instant Roulette" if rng.random() < 0.15 else "Roulette"
    balance = rng.choice(BALANCES)
    return (table, rng.choice(BASE_UNITS), balance, round(balance * rng.choice(GOAL_SHARES), 2),
            round(balance * rng.choice(LOSS_SHARES), 2), rng.choice(TABLE_MAXIMA))


def _bin(setting, states):
    if setting[0] != "Roulette":
        return "instant" if states <= BUDGET else "past"
    return "small" if states <= NEAR else "near" if states <= BUDGET else "past"


def make_grid():
    """The grid's settings, in a fixed order: each bin's in turn."""
    import tessaro_odds

    bins = {name: list(_fixed().get(name, ())) for name in SIZES}
    seen = {s for held in bins.values() for s in held}
    rng = random.Random(SEED)
    for _ in range(200_000):
        if all(len(bins[b]) >= n for b, n in SIZES.items()):
            break
        setting = _draw(rng)
        if setting in seen or setting[1] > setting[3] or setting[4] < setting[1]:
            continue      # a base unit past the goal or the loss limit is no live setting
        try:
            states = tessaro_odds.live_states(*setting)
        except ValueError:
            states = 0    # refused as a setting: kept, the sweep says why
        held = bins[_bin(setting, states)]
        if len(held) < SIZES[_bin(setting, states)]:
            held.append(setting)
            seen.add(setting)
    short = {b: n - len(bins[b]) for b, n in SIZES.items() if len(bins[b]) < n}
    if short:
        raise SystemExit(f"the draw left bins short: {short}")
    return [s for name in SIZES for s in bins[name]]


def write_grid(path, settings):
    with open(path, "w", newline="", encoding="utf-8") as f:
        out = csv.writer(f)
        out.writerow(COLUMNS)
        out.writerows(settings)


def sweep(grid, rows, jobs):
    """Runs the sweep; its exit code, wall and CPU seconds."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    wall = time.perf_counter()
    code = subprocess.call([sys.executable, "-m", "host", "sweep", str(grid), "--out", str(rows),
                            "--jobs", str(jobs)], cwd=ROOT)
    wall = time.perf_counter() - wall
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime
    return code, wall, cpu


def summary(settings, rows_path, code, wall, cpu):
    rows = []
    if rows_path.exists():
        with open(rows_path, newline="", encoding="utf-8") as f:
            rows = list(csv.DictReader(f))
    counts = {a: sum(r["answer"] == a for r in rows) for a in ("exact", "sampled", "unsolved")}
    exact = [int(r["states"]) for r in rows if r["answer"] == "exact" and r["states"]]
    print(f"{len(settings)} settings, {len(rows)} rows: {counts['exact']} exact, "
          f"{counts['sampled']} sampled, {counts['unsolved']} unsolved")
    print(f"largest exact: {max(exact, default=0):,} states")
    print(f"sweep: {wall:.1f}s wall, {cpu:.1f}s CPU, exit code {code}; machine load "
          f"{os.getloadavg()[1]:.1f} (5-minute average, for how shared it was)")
    for r in rows:
        if r["answer"] not in ("exact", "sampled"):
            print(f"{r['answer']}: {','.join(r[c] for c in COLUMNS)}: {r['note']}")
    given = {_key(tuple(r[c] for c in COLUMNS)) for r in rows}
    for s in settings:
        if _key(s) not in given:
            print(f"no row: {','.join(map(str, s))}")


def _key(setting):
    """A setting as its row names it, its amounts to the cent."""
    table, *amounts = setting
    return (table,) + tuple(f"{float(a):.2f}" for a in amounts)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", type=pathlib.Path, help="the folder of grid.csv and rows.csv "
                        "(a new temporary folder by default)")
    parser.add_argument("--jobs", type=int, default=2, help="threads of the sweep (default 2)")
    parser.add_argument("--grid-only", action="store_true", help="write the grid and stop")
    args = parser.parse_args()
    folder = args.out or pathlib.Path(tempfile.mkdtemp(prefix="grid-"))
    folder.mkdir(parents=True, exist_ok=True)
    settings = make_grid()
    grid, rows = folder / "grid.csv", folder / "rows.csv"
    write_grid(grid, settings)
    print(f"grid: {grid} ({len(settings)} settings)", flush=True)
    if args.grid_only:
        return
    code, wall, cpu = sweep(grid, rows, args.jobs)
    summary(settings, rows, code, wall, cpu)


if __name__ == "__main__":
    main()
