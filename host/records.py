"""Run records in SQLite.

A live run hands over two lists (its spin indexes, then its balances) and then
its nine-item data record.  All three belong to one row of the ``runs`` table:
the first list opens the row, the second fills it in, the record completes it.
The host adds what the record leaves out: when the run started (``opened_at``,
the real time at which the strategy first looked at the table), the table and
the currency.  Databases written before those columns existed gain them on
first use; their old rows keep NULL there.
Every statement is parameterised; values are stored as they come (texts with
quotes included; the money columns have no declared type, so 100.0 stays a
float and 100 an int), lists as JSON text.
"""

from __future__ import annotations

import json
import os
import sqlite3
import threading
from contextlib import closing
from datetime import datetime, timezone
from pathlib import Path
from typing import List, Optional

from host import settings as _settings

__all__ = ["Records", "default_db_path", "RECORD_FIELDS"]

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
    currency        TEXT
)
"""

#: Columns added after the first layout, with their declarations.
_ADDED_COLUMNS = (("table_name", "TEXT"), ("currency", "TEXT"))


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
    if v is None or isinstance(v, (int, float, str, bytes)):
        return v
    return str(v)


class Records:
    """The records database at ``path`` (made, with its folder, on first use)."""

    def __init__(self, path=None):
        self.path = Path(path).expanduser() if path is not None else default_db_path()
        self._open_run: Optional[int] = None
        self._lists_in_open_run = 0
        self._lock = threading.Lock()

    def _connect(self) -> sqlite3.Connection:
        self.path.parent.mkdir(parents=True, exist_ok=True)
        conn = sqlite3.connect(self.path)
        conn.row_factory = sqlite3.Row
        conn.execute(_SCHEMA)
        have = {row[1] for row in conn.execute("PRAGMA table_info(runs)")}
        for name, kind in _ADDED_COLUMNS:
            if name not in have:
                conn.execute(f"ALTER TABLE runs ADD COLUMN {name} {kind}")
        return conn

    def save_list(self, values, *, started_at: Optional[datetime] = None,
                  table: Optional[str] = None, currency: Optional[str] = None) -> int:
        """Store one list of a run: the first opens a row (spins), the second
        fills in the balances.  A third list starts the next run's row.
        ``started_at``, ``table`` and ``currency`` describe the run of a row
        that this list opens (default start: now)."""
        text = _to_json(list(values))
        with self._lock, closing(self._connect()) as conn, conn:
            if self._open_run is None or self._lists_in_open_run >= 2:
                opened = _stamp(started_at) if started_at is not None else _now()
                cur = conn.execute(
                    "INSERT INTO runs (opened_at, spins, table_name, currency) "
                    "VALUES (?, ?, ?, ?)", (opened, text, table, currency))
                self._open_run = cur.lastrowid
                self._lists_in_open_run = 1
            else:
                conn.execute("UPDATE runs SET balances = ? WHERE id = ?",
                             (text, self._open_run))
                self._lists_in_open_run = 2
            return self._open_run

    def save_record(self, record, *, started_at: Optional[datetime] = None,
                    table: Optional[str] = None, currency: Optional[str] = None) -> int:
        """Store a nine-item data record, completing the open row (or a new
        one, described as for save_list)."""
        items = list(record)
        if len(items) != len(RECORD_FIELDS):
            raise ValueError(f"a data record has {len(RECORD_FIELDS)} items, got {len(items)}")
        values = [_scalar(v) for v in items]
        assignments = ", ".join(f"{name} = ?" for name in RECORD_FIELDS)
        with self._lock, closing(self._connect()) as conn, conn:
            if self._open_run is None:
                opened = _stamp(started_at) if started_at is not None else _now()
                cur = conn.execute(
                    "INSERT INTO runs (opened_at, table_name, currency) VALUES (?, ?, ?)",
                    (opened, table, currency))
                self._open_run = cur.lastrowid
            run_id = self._open_run
            conn.execute(f"UPDATE runs SET {assignments}, completed_at = ? WHERE id = ?",
                         (*values, _now(), run_id))
            self._open_run = None
            self._lists_in_open_run = 0
            return run_id

    def runs(self) -> List[dict]:
        if not self.path.exists():
            return []
        with closing(self._connect()) as conn:
            rows = conn.execute("SELECT * FROM runs ORDER BY id").fetchall()
        return [self._row(r) for r in rows]

    def run(self, run_id: int) -> Optional[dict]:
        with closing(self._connect()) as conn:
            row = conn.execute("SELECT * FROM runs WHERE id = ?", (run_id,)).fetchone()
        return self._row(row) if row is not None else None

    def last_run(self) -> Optional[dict]:
        runs = self.runs()
        return runs[-1] if runs else None

    @staticmethod
    def _row(row: sqlite3.Row) -> dict:
        d = dict(row)
        for key in ("spins", "balances"):
            if d[key] is not None:
                d[key] = json.loads(d[key])
        d["record"] = [d[name] for name in RECORD_FIELDS]
        return d
