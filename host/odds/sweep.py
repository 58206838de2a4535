"""The odds of many settings at once: a grid file of settings in, a table of
their answers out, one row a setting.

A setting is a table, a base unit, a balance, a goal, a loss limit and a
table maximum; its row holds the chance of every label, the expected spins
and final balance, and whether the answer is exact or sampled. Each row is
solved by `maps.solve`, the one place the host fetches a setting's odds,
so a row is what `odds` answers for the same setting. The rows are solved
on a local pool of threads (a row past the budget is sampled on its own
thread, with the numbers of a sample on every core) or, given an address,
on a running Dask cluster, and written in the grid's order as they come; a
sweep whose output already holds some rows solves only the others, so an
interrupted sweep resumes.
"""

from __future__ import annotations

import csv
import os
import time
from dataclasses import astuple, dataclass
from pathlib import Path
from typing import Callable, Dict, Iterable, Iterator, List, Sequence, Tuple

from host import odds as _odds
from host.odds import maps as _maps

#: The grid file's columns: one setting a row.
FIELDS = ("table", "base_unit", "balance", "goal", "max_loss", "table_max")

#: The label of each column of chances.
LABEL_COLUMNS = {"won": "Won", "lost": "Lost", "table_limit": "Table Limit", "tied": "Tied"}

#: The output's columns.
COLUMNS = FIELDS + ("answer",) + tuple(LABEL_COLUMNS) + (
    "expected_spins", "expected_balance", "states", "runs", "note")

#: Seconds between two writes of a Parquet output, which is written whole.
PARQUET_EVERY = 30.0

#: How long a Dask scheduler has to answer.
CONNECT_TIMEOUT = "10s"


@dataclass(frozen=True)
class Setting:
    table: str
    base_unit: float
    balance: float
    goal: float
    max_loss: float
    table_max: float

    def key(self) -> Tuple[str, ...]:
        """The setting as its row names it: amounts to the cent, as solved."""
        return key_of(dict(zip(FIELDS, astuple(self))))

    def states(self) -> float:
        return _maps.estimated_states(self.base_unit, self.balance, self.goal, self.max_loss,
                                      self.table_max)


def key_of(row: Dict) -> Tuple[str, ...]:
    return (str(row["table"]),) + tuple(f"{round(float(row[f]), 2):.2f}" for f in FIELDS[1:])


def solve_row(setting: Setting, threads=None) -> Dict:
    """The row of one setting (a worker of a cluster runs this too), sampled
    past the budget on `threads` threads (every core by default)."""
    row = dict(zip(FIELDS, astuple(setting)))
    row.update({c: None for c in COLUMNS[len(FIELDS):]}, note="")
    try:
        odds = _maps.solve(*astuple(setting), threads=threads)
    except _odds.OddsError as exc:
        row.update(answer="unsolved", note=str(exc))
        return row
    sampled = bool(getattr(odds, "sampled", False))
    row.update({c: float(odds.labels[label]) for c, label in LABEL_COLUMNS.items()},
               answer="sampled" if sampled else "exact",
               expected_spins=float(odds.expected_spins),
               expected_balance=float(odds.expected_balance),
               states=getattr(odds, "states", None),
               runs=getattr(odds, "runs", None) if sampled else None)
    return row


# ----- solving -------------------------------------------------------------------------

def solved(settings: Sequence[Setting], *, jobs: int = 1, dask: str = "",
           wait: Callable[[], None] = lambda: None) -> Iterator[Tuple[int, Dict]]:
    """(index, row) of every setting, in the settings' order, each as soon as
    it and those before it are solved; `wait` is called at least every
    quarter of a second meanwhile. An interruption cancels what has not
    started."""
    if dask:
        return _in_order(_on_cluster(settings, dask, wait))
    return _in_order(_on_threads(settings, jobs, wait))


def _in_order(results: Iterable[Tuple[int, Dict]]) -> Iterator[Tuple[int, Dict]]:
    held, following = {}, 0
    for index, row in results:
        held[index] = row
        while following in held:
            yield following, held.pop(following)
            following += 1


def _finished(pending: Dict, wait: Callable[[], None]) -> Iterator[Tuple[int, Dict]]:
    """The results of the futures in `pending` (future: index) as they end."""
    while pending:
        done = [f for f in pending if f.done()]
        for future in done:
            yield pending.pop(future), future.result()
        if not done:
            time.sleep(0.1)
        wait()


def _on_threads(settings, jobs, wait):
    from concurrent import futures

    # a row past the budget is sampled on its own thread of the pool, so that
    # --jobs threads are all the cores a sweep takes (the numbers are those
    # of a sample on every core)
    pool = futures.ThreadPoolExecutor(max_workers=max(1, jobs), thread_name_prefix="sweep")
    try:
        yield from _finished({pool.submit(solve_row, s, 1): i for i, s in enumerate(settings)},
                             wait)
    finally:
        pool.shutdown(wait=False, cancel_futures=True)


def _on_cluster(settings, address, wait):
    try:
        import distributed
    except ImportError:
        raise _odds.OddsError("--dask needs the distributed package: install dask[distributed] "
                              "into this interpreter") from None
    try:
        client = distributed.Client(address, timeout=CONNECT_TIMEOUT)
    except (OSError, TimeoutError, ValueError) as exc:
        raise _odds.OddsError(f"no Dask scheduler answers at {address} ({exc})") from None
    with client:
        tasks = []
        try:
            # every setting is its own task: two equal settings are solved twice
            tasks = client.map(solve_row, list(settings), pure=False)
            yield from _finished({f: i for i, f in enumerate(tasks)}, wait)
        except Exception as exc:   # the cluster's own: a worker without the host, one lost
            raise _odds.OddsError(
                f"the Dask cluster at {address} failed ({_first_line(exc)}); its workers need "
                "this interpreter's modules and the repository on their path") from None
        finally:
            client.cancel(tasks)


def _first_line(exc: BaseException) -> str:
    lines = str(exc).strip().splitlines()
    return f"{type(exc).__name__}: {lines[0]}" if lines else type(exc).__name__


# ----- the output ----------------------------------------------------------------------

def kind(path: Path) -> str:
    """"csv" or "parquet", by the output's suffix; "" for another."""
    return {".csv": "csv", ".parquet": "parquet"}.get(Path(path).suffix.lower(), "")


def read_rows(path: Path) -> List[Dict]:
    """The rows an output already holds (none when it is missing or empty)."""
    path = Path(path)
    if not path.exists() or path.stat().st_size == 0:
        return []
    if kind(path) == "parquet":
        return _parquet().read_table(path).to_pylist()
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.DictReader(f))


def missing_columns(rows: List[Dict]) -> List[str]:
    return [c for c in COLUMNS if rows and c not in rows[0]]


def _parquet():
    try:
        import pyarrow.parquet
    except ImportError:
        raise _odds.OddsError("a Parquet output needs the pyarrow package: install it into "
                              "this interpreter, or write a .csv") from None
    return pyarrow.parquet


class CsvOut:
    """Rows appended to a CSV file, each flushed as it comes, so that an
    interrupted sweep keeps every row it finished."""

    def __init__(self, path: Path):
        self.file = open(path, "a", newline="", encoding="utf-8")
        self.writer = csv.DictWriter(self.file, fieldnames=COLUMNS, extrasaction="ignore")
        if self.file.tell() == 0:       # a file with the header alone keeps its one
            self.writer.writeheader()

    def add(self, row: Dict) -> None:
        self.writer.writerow({c: "" if row[c] is None else row[c] for c in COLUMNS})
        self.file.flush()

    def close(self) -> None:
        self.file.close()


class ParquetOut:
    """Rows kept with those the file held and written whole, beside it and
    renamed over it, every `PARQUET_EVERY` seconds and at the end."""

    def __init__(self, path: Path, old_rows: List[Dict]):
        self.pq, self.path = _parquet(), Path(path)
        self.rows = [_typed(r) for r in old_rows]
        self.written = time.monotonic()

    def add(self, row: Dict) -> None:
        self.rows.append(_typed(row))
        if time.monotonic() - self.written >= PARQUET_EVERY:
            self._write()

    def _write(self) -> None:
        import pyarrow

        beside = self.path.with_name(f".{self.path.name}.{os.getpid()}.part")
        self.pq.write_table(pyarrow.Table.from_pylist(self.rows, schema=_schema()), beside)
        os.replace(beside, self.path)
        self.written = time.monotonic()

    def close(self) -> None:
        self._write()


def _schema():
    import pyarrow

    types = dict.fromkeys(COLUMNS, pyarrow.float64())
    types.update(table=pyarrow.string(), answer=pyarrow.string(), note=pyarrow.string(),
                 states=pyarrow.int64(), runs=pyarrow.int64())
    return pyarrow.schema([(c, types[c]) for c in COLUMNS])


def _typed(row: Dict) -> Dict:
    """A row with the Parquet column types (a CSV row read back is text)."""
    out = {}
    for c in COLUMNS:
        value = row.get(c)
        if value in ("", None):
            out[c] = "" if c == "note" else None
        elif c in ("table", "answer", "note"):
            out[c] = str(value)
        elif c in ("states", "runs"):
            out[c] = int(value)
        else:
            out[c] = float(value)
    return out


def output(path: Path, old_rows: List[Dict]):
    return ParquetOut(path, old_rows) if kind(path) == "parquet" else CsvOut(path)
