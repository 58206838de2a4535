"""`sweep`: the live odds of every setting of a grid file, one row a setting."""

from __future__ import annotations

import argparse
import csv
from dataclasses import astuple
from pathlib import Path

from host import odds as _odds
from host import safe_text as _safe
from host.commands import checks, options
from host.odds import maps as _odds_map
from host.odds import sweep as _sweep
from host.show import progress as _progress

NAME = "sweep"
HELP = "the live odds of every setting of a grid file, one row a setting, to CSV or Parquet"
DESCRIPTION = ("Reads a CSV grid with the columns " + ", ".join(_sweep.FIELDS) + " (one "
               "setting a row) and writes one row a setting: the chance of every label, the "
               "expected spins and final balance, the states solved and whether the answer "
               "is exact or sampled; each row is what `odds` answers for its setting. The "
               "settings are solved on --jobs threads, or on a running Dask cluster with "
               "--dask ADDRESS. An output that already holds rows keeps them and only the "
               "other settings are solved, so an interrupted sweep resumes.")
GROUPS = ()


def add_arguments(parser) -> None:
    parser.add_argument("grid", type=Path, metavar="GRID.csv", help="the settings, one a row")
    parser.add_argument("--out", type=Path, required=True, metavar="OUT.csv|OUT.parquet",
                        help="the rows: CSV, or Parquet by the .parquet suffix")
    options.jobs_option(parser, _odds_map.default_jobs())
    parser.add_argument("--dask", default="", metavar="ADDRESS",
                        help="solve on the Dask cluster whose scheduler is at this address "
                             "(tcp://host:8786) instead of on local threads")


def run(args, host) -> int:
    settings = _read_grid(args.grid)
    out = _check_out(args.out, args.grid)
    try:
        old = _sweep.read_rows(out)
    except checks.UsageError:
        raise
    except Exception as exc:   # an unreadable file of any kind: csv, pyarrow
        raise checks.UsageError(f"--out {_safe.shown(out)} cannot be read as sweep rows "
                                f"({_safe.shown(exc)})") from None
    missing = _sweep.missing_columns(old)
    if missing:
        raise checks.UsageError(f"--out {_safe.shown(out)} holds no sweep rows (no column "
                                f"{missing[0]!r}); name a new file")
    done = {_sweep.key_of(r) for r in old}
    todo = [s for s in settings if s.key() not in done]
    states = round(sum(_odds_map.states_built(s.states()) for s in todo))
    where = f"on the Dask cluster at {args.dask}" if args.dask else \
        f"on {args.jobs} thread" + ("" if args.jobs == 1 else "s")
    print(f"{len(settings)} settings, {len(settings) - len(todo)} of them in "
          f"{_safe.shown(out)} already; {len(todo)} to solve, about {states:,} states, {where}",
          flush=True)
    # the bar moves by each setting's work, a sampled one's too
    _solve(todo, out, old, args, _odds_map.cells_work([astuple(s) for s in todo], args.jobs))
    print(f"sweep rows: {out}")
    return 0


def _solve(todo, out: Path, old, args, work) -> None:
    writer = _sweep.output(out, old)
    try:
        with _progress.Meter(round(sum(work)), len(todo), unit="settings") as meter:
            for index, row in _sweep.solved(todo, jobs=args.jobs, dask=args.dask,
                                            wait=meter.tick):
                writer.add(row)
                meter.advance(work[index])
    except _odds.OddsError as exc:
        raise checks.UsageError(str(exc)) from None
    finally:
        writer.close()


def _check_out(path: Path, grid: Path) -> Path:
    if not _sweep.kind(path):
        raise checks.UsageError(f"--out {_safe.shown(path)} must end in .csv or .parquet")
    path = checks.check_new_file("--out", path)
    if path.exists() and path.resolve() == grid.resolve():
        raise checks.UsageError(f"--out {_safe.shown(path)} is the grid file itself")
    return path


def _read_grid(path: Path):
    shown = _safe.shown(path)
    try:
        with open(path, newline="", encoding="utf-8") as f:
            rows = list(csv.DictReader(f))
            header = rows[0].keys() if rows else []
    except (OSError, UnicodeDecodeError, csv.Error) as exc:
        raise checks.UsageError(f"the grid {shown} cannot be read ({_safe.shown(exc)})") \
            from None
    absent = [f for f in _sweep.FIELDS if f not in header]
    if not rows or absent:
        raise checks.UsageError(f"the grid {shown} needs the columns "
                                f"{', '.join(_sweep.FIELDS)} and one row a setting"
                                + (f"; it has no {absent[0]!r}" if rows else ""))
    return [_setting(row, shown, line) for line, row in enumerate(rows, 2)]


def _setting(row, shown: str, line: int) -> "_sweep.Setting":
    """A grid row as a setting, refused as `odds` refuses its options."""
    values = []
    for field in _sweep.FIELDS:
        text = (row.get(field) or "").strip()
        try:
            values.append(options.table_name(text) if field == "table" else
                          options.number(text))
        except argparse.ArgumentTypeError as exc:
            raise checks.UsageError(f"the grid {shown} line {line}, {field}: "
                                    f"{_safe.shown(exc)}") from None
    setting = _sweep.Setting(*values)
    try:
        checks.check_limits(setting)
        checks.check_amount("table-max", setting.table_max)
    except checks.UsageError as exc:
        raise checks.UsageError(f"the grid {shown} line {line}: {exc.line()}") from None
    return setting
