"""Run records in SQLite.

A live run hands over two lists (its spin indexes, then its balances) and then
its nine-item data record.  All three belong to one row of the ``runs`` table:
the first list opens the row, the second fills it in, the record completes it.
The host adds what the record leaves out: when the run started (``opened_at``,
the real time at which the strategy first looked at the table), the table,
the currency and the loss limit, and later whether the run's ledger disagreed with its books
(``disputed``, the reason).  Databases written before those columns existed
gain them on first write; their old rows keep NULL there.
Every statement is parameterised; values are stored as they come (texts with
quotes included, save a lone surrogate, which UTF-8 cannot hold: it is stored
as the replacement character; the money columns have no declared type, so 100.0 stays a
float and 100 an int), lists as JSON text.

Every failure to use the database is a :class:`RecordsError` naming the file,
never an sqlite3 error.  Writes wait for another process's lock for a while
and try again a few times; reading skips a damaged row with a warning on
stderr, so one bad row does not hide the others.
"""

from __future__ import annotations

import json
import sqlite3
import sys
import threading
import time
from contextlib import closing, suppress
from datetime import datetime, timezone
from pathlib import Path
from typing import List, Optional

from host import settings as _settings
from host.safe_text import shown, utf8_safe

__all__ = ["Records", "RecordsError", "default_db_path", "RECORD_FIELDS"]

#: The items of a data record, in their order.
RECORD_FIELDS = ("run_date", "casino", "strategy", "base_unit", "initial_balance",
                 "goal", "balance", "outcome", "total_time")

_SCHEMA = """
CREATE TABLE IF NOT EXISTS runs (
    id              INTEGER PRIMARY KEY AUTOINCREMENT,
    opened_at       TEXT NOT NULL,
    completed_at    TEXT,
    spins           TEXT,
    balances        TEXT,
    run_date        TEXT,
    casino          TEXT,
    strategy        TEXT,
    base_unit,
    initial_balance,
    goal,
    balance,
    outcome         TEXT,
    total_time,
    table_name      TEXT,
    currency        TEXT,
    disputed        TEXT,
    max_loss
)
"""

#: Columns added after the first layout, with their declarations.
_ADDED_COLUMNS = (("table_name", "TEXT"), ("currency", "TEXT"), ("disputed", "TEXT"),
                  ("max_loss", ""))

#: Every column a row reads as, whatever layout its database has.
_COLUMNS = ("id", "opened_at", "completed_at", "spins", "balances", *RECORD_FIELDS,
            *(name for name, _ in _ADDED_COLUMNS))


class RecordsError(_settings.SettingsError):
    """The records database cannot be used; the message names the file."""


def default_db_path() -> Path:
    """``$BORVANE_DB``, else ``$XDG_DATA_HOME/borvane/records.sqlite3``
    (``~/.local/share`` when XDG_DATA_HOME is unset)."""
    return _settings.load().db_path


def data_home() -> Path:
    return _settings.load().data_home


def _now() -> str:
    return _stamp(datetime.now(timezone.utc))


def _stamp(when: datetime) -> str:
    return when.astimezone(timezone.utc).isoformat(timespec="seconds")


def _to_json(values) -> str:
    def plain(v):
        if isinstance(v, (int, float, str)) or v is None:
            return v
        try:
            return float(v)
        except (TypeError, ValueError):
            return str(v)
    return json.dumps([plain(v) for v in values])


def _scalar(v):
    """A record item as SQLite can hold it."""
    if isinstance(v, str):
        return utf8_safe(v)
    if v is None or isinstance(v, (int, float, bytes)):
        return v
    return utf8_safe(str(v))


def _problem(path: Path, exc: BaseException) -> RecordsError:
    """The one-line error for a database that failed with ``exc``."""
    text = str(exc)
    if isinstance(exc, sqlite3.OperationalError) and ("locked" in text or "busy" in text):
        why = "is locked by another program"
    elif isinstance(exc, sqlite3.DatabaseError) and "not a database" in text:
        why = "is not a records database (not an SQLite file)"
    elif "readonly" in text or "read-only" in text:
        why = "cannot be written"
    elif "unable to open" in text:
        why = "cannot be opened or made"
    elif isinstance(exc, OSError):
        why = f"cannot be used ({exc.strerror or type(exc).__name__})"
    else:
        why = f"cannot be used ({text})"
    return RecordsError(f"the records database {shown(path)} {shown(why)}")


def _is_busy(exc: sqlite3.Error) -> bool:
    return isinstance(exc, sqlite3.OperationalError) and (
        "locked" in str(exc) or "busy" in str(exc))


def _has_runs_table(conn: sqlite3.Connection) -> bool:
    return conn.execute("SELECT 1 FROM sqlite_master WHERE type = 'table' "
                        "AND name = 'runs'").fetchone() is not None


def _text(raw: bytes) -> str:
    # a text column holding bytes that are not UTF-8 is read, not fatal
    return raw.decode("utf-8", errors="replace")


class Records:
    """The records database at ``path``: made, with its folder, on the first
    write; nothing is opened until it is used."""

    #: How long one write waits for another program's lock (sqlite's own
    #: default is 5 s), how many times a write is tried, and the pause
    #: between tries: a write gives up after about half a minute.
    busy_timeout = 10.0
    attempts = 3
    retry_pause = 1.0

    def __init__(self, path=None):
        self.path = Path(path).expanduser() if path is not None else default_db_path()
        self._open_run: Optional[int] = None
        self._lists_in_open_run = 0
        self._lock = threading.Lock()

    # ----- opening -----------------------------------------------------------

    def _open(self, *, write: bool) -> sqlite3.Connection:
        if self.path.is_dir():
            raise RecordsError(f"the records database {shown(self.path)} is a folder, "
                               f"not a file")
        if write:
            above = next((p for p in self.path.parents if p.exists()), None)
            if above is not None and not above.is_dir():
                raise RecordsError(f"the records database {shown(self.path)} lies under "
                                   f"{shown(above)}, which is a file, not a folder")
            try:
                self.path.parent.mkdir(parents=True, exist_ok=True)
            except OSError as exc:
                raise _problem(self.path, exc) from None
            target, uri = str(self.path), False
        else:
            target, uri = self.path.absolute().as_uri() + "?mode=ro", True
        try:
            conn = sqlite3.connect(target, timeout=self.busy_timeout, uri=uri,
                                   isolation_level=None)
        except sqlite3.Error as exc:
            raise _problem(self.path, exc) from None
        conn.row_factory = sqlite3.Row
        conn.text_factory = _text
        return conn

    def _write(self, work, *, prepare=True):
        """Run ``work(conn)`` in one write transaction, waiting for another
        program's lock and trying again a few times; RecordsError when it
        still cannot be done."""
        for attempt in range(1, self.attempts + 1):
            try:
                with closing(self._open(write=True)) as conn:
                    conn.execute("BEGIN IMMEDIATE")
                    try:
                        if prepare:
                            self._prepare(conn)
                        result = work(conn)
                        conn.execute("COMMIT")
                        return result
                    except BaseException:
                        if conn.in_transaction:
                            with suppress(sqlite3.Error):  # the first error is the one to tell
                                conn.execute("ROLLBACK")
                        raise
            except sqlite3.Error as exc:
                if not _is_busy(exc) or attempt == self.attempts:
                    raise _problem(self.path, exc) from None
            time.sleep(self.retry_pause)

    @staticmethod
    def _prepare(conn: sqlite3.Connection) -> None:
        conn.execute(_SCHEMA)
        have = {row[1] for row in conn.execute("PRAGMA table_info(runs)")}
        for name, kind in _ADDED_COLUMNS:
            if name not in have:
                conn.execute(f"ALTER TABLE runs ADD COLUMN {name} {kind}")

    def check(self) -> "Records":
        """Open the database (making an empty one if need be) and prove that a
        run's records can go into it: it is an SQLite file, its runs table (if
        it has one yet) holds a run's columns, and it can be written now: no
        other program holds a lock, or an open read, that a write would wait
        on for ever.  RecordsError if not."""
        def probe(conn):
            if _has_runs_table(conn):
                self._prepare(conn)
                have = {row[1] for row in conn.execute("PRAGMA table_info(runs)")}
                missing = [name for name in _COLUMNS if name not in have]
                if missing:
                    raise RecordsError(f"the records database {shown(self.path)} has a runs "
                                       f"table without the columns {', '.join(missing)}")
            # rewriting the layout version changes nothing but needs the same
            # exclusive lock as a commit of real records
            version = conn.execute("PRAGMA user_version").fetchone()[0]
            conn.execute(f"PRAGMA user_version = {int(version)}")
        self._write(probe, prepare=False)
        return self

    # ----- writing -----------------------------------------------------------

    def save_list(self, values, *, started_at: Optional[datetime] = None,
                  table: Optional[str] = None, currency: Optional[str] = None,
                  max_loss=None) -> int:
        """Store one list of a run: the first opens a row (spins), the second
        fills in the balances.  A third list starts the next run's row.
        ``started_at``, ``table``, ``currency`` and ``max_loss`` (the loss
        limit, which the data record leaves out) describe the run of a row
        that this list opens (default start: now).  RecordsError when it
        cannot be stored; nothing changes then."""
        text = _to_json(list(values))
        with self._lock:
            opening = self._open_run is None or self._lists_in_open_run >= 2
            open_run = self._open_run

            def work(conn):
                if not opening:
                    updated = conn.execute("UPDATE runs SET balances = ? WHERE id = ?",
                                           (text, open_run)).rowcount
                    self._row_must_exist(updated, open_run)
                    return open_run
                opened = _stamp(started_at) if started_at is not None else _now()
                return conn.execute(
                    "INSERT INTO runs (opened_at, spins, table_name, currency, max_loss) "
                    "VALUES (?, ?, ?, ?, ?)",
                    (opened, text, _scalar(table), _scalar(currency),
                     _scalar(max_loss))).lastrowid

            self._open_run = self._write(work)
            self._lists_in_open_run = 1 if opening else 2
            return self._open_run

    def save_record(self, record, *, started_at: Optional[datetime] = None,
                    table: Optional[str] = None, currency: Optional[str] = None,
                    max_loss=None) -> int:
        """Store a nine-item data record, completing the open row (or a new
        one, described as for save_list)."""
        items = list(record)
        if len(items) != len(RECORD_FIELDS):
            raise ValueError(f"a data record has {len(RECORD_FIELDS)} items, got {len(items)}")
        values = [_scalar(v) for v in items]
        assignments = ", ".join(f"{name} = ?" for name in RECORD_FIELDS)
        with self._lock:
            open_run = self._open_run

            def work(conn):
                run_id = open_run
                if run_id is None:
                    opened = _stamp(started_at) if started_at is not None else _now()
                    run_id = conn.execute(
                        "INSERT INTO runs (opened_at, table_name, currency, max_loss) "
                        "VALUES (?, ?, ?, ?)",
                        (opened, _scalar(table), _scalar(currency),
                         _scalar(max_loss))).lastrowid
                updated = conn.execute(
                    f"UPDATE runs SET {assignments}, completed_at = ? WHERE id = ?",
                    (*values, _now(), run_id)).rowcount
                self._row_must_exist(updated, run_id)
                return run_id

            run_id = self._write(work)
            self.forget_open_run()
            return run_id

    def _row_must_exist(self, updated: int, run_id: int) -> None:
        # The row opened earlier in this run can vanish under it: another
        # program replaced the file or deleted the row.  An update that then
        # touches nothing must not pass for a stored record.
        if updated == 0:
            raise RecordsError(f"run {run_id} is gone from the records database "
                               f"{shown(self.path)} (replaced or emptied during the run)")

    def forget_open_run(self) -> None:
        """The next list opens a new row (the open one stays as it is)."""
        self._open_run = None
        self._lists_in_open_run = 0

    def mark_disputed(self, run_id: int, reason: str) -> bool:
        """Mark a run whose ledger disagrees with its books, with the reason;
        False when there is no such run."""
        def work(conn):
            return conn.execute("UPDATE runs SET disputed = ? WHERE id = ?",
                                (utf8_safe(str(reason)), run_id)).rowcount
        return self._write(work) > 0

    # ----- reading -----------------------------------------------------------

    def runs(self) -> List[dict]:
        """Every run, oldest first; a damaged row is left out with a warning
        on stderr.  An empty list when the database does not exist yet."""
        return self._select("", ())

    def run(self, run_id: int) -> Optional[dict]:
        found = self._select("WHERE id = ?", (run_id,))
        return found[0] if found else None

    def last_run(self) -> Optional[dict]:
        runs = self.runs()
        return runs[-1] if runs else None

    def _select(self, where: str, params) -> List[dict]:
        if not self.path.exists() and not self.path.is_symlink():
            return []
        try:
            with closing(self._open(write=False)) as conn:
                if not _has_runs_table(conn):
                    return []
                rows = conn.execute(f"SELECT * FROM runs {where} ORDER BY id",
                                    params).fetchall()
        except sqlite3.Error as exc:
            raise _problem(self.path, exc) from None
        runs = []
        for row in rows:
            try:
                runs.append(self._row(row))
            except ValueError as exc:
                print(f"warning: run {shown(dict(row).get('id'))} in the records database "
                      f"{shown(self.path)} is skipped: {exc}", file=sys.stderr, flush=True)
        return runs

    @staticmethod
    def _row(row: sqlite3.Row) -> dict:
        """A row as a dict of every column (None where its layout has none),
        its lists decoded; ValueError for a row whose lists are damaged."""
        stored = dict(row)
        d = {name: stored.get(name) for name in _COLUMNS}
        d.update(stored)
        for key in ("spins", "balances"):
            if d[key] is None:
                continue
            try:
                d[key] = json.loads(d[key])
            except (ValueError, TypeError):
                raise ValueError(f"its {key} are not JSON text") from None
            if not isinstance(d[key], list):
                raise ValueError(f"its {key} are not a JSON list")
        d["record"] = [d[name] for name in RECORD_FIELDS]
        return d
