"""`history`: the recorded runs in the order they started, the totals per
currency, and a picture of the cumulative profit, one currency a panel."""

from __future__ import annotations

import sqlite3
from datetime import datetime, timezone
from pathlib import Path

from host import safe_text as _safe
from host import settings as _settings
from host.amounts import money, signed_money
from host.books import records as _records
from host.commands import checks
from host.show import chart as _chart

NAME = "history"
HELP = "the recorded runs, totals and profit chart"
DESCRIPTION = ("The runs kept in the records database, in the order they started, with the "
               "totals of each currency (runs whose books disagreed with the table are listed "
               "but left out) and a picture of the cumulative profit, one currency a panel.")
GROUPS = ("db",)

#: The columns: heading, least width, alignment; a column widens to its
#: longest cell, so amounts of any size stay in line.
COLUMNS = [("date", 16, "<"), ("table", 26, "<"), ("cur", 4, "<"), ("unit", 8, ">"),
           ("start", 10, ">"), ("goal", 8, ">"), ("loss limit", 10, ">"), ("final", 10, ">"),
           ("outcome", 11, "<"), ("duration", 8, "<")]

#: The mark of a duration measured on the table's simulated clock.
SIMULATED = "simulated"


def add_arguments(parser) -> None:
    parser.add_argument("--png", type=Path, default=None, metavar="FILE",
                        help="cumulative profit picture file (default: the data folder)")


def local_time(text) -> str:
    if not text:
        return "-"
    try:
        when = datetime.fromisoformat(text)
    except (TypeError, ValueError):
        return _safe.shown(text)
    if when.tzinfo is None:
        when = when.replace(tzinfo=timezone.utc)
    return when.astimezone().strftime("%Y-%m-%d %H:%M")


def profit(run):
    try:
        return float(run["balance"]) - float(run["initial_balance"])
    except (TypeError, ValueError):
        return None


def _amount(value) -> str:
    try:
        return money(value)
    except (TypeError, ValueError):
        return _safe.shown(value)


def _limit(value) -> str:
    # runs recorded before the loss limit was kept have none
    return "-" if value is None else _amount(value)


def _read_runs(path: Path) -> tuple:
    """(the database, its completed runs in the order they started)."""
    db = _records.Records(path)
    where = _safe.shown(db.path)
    if db.path.is_dir():
        raise checks.UsageError(f"the records database {where} is a folder, not a file")
    if db.path.exists() and not db.path.is_file():   # reading a pipe would wait for a writer
        raise checks.UsageError(f"the records database {where} is not a regular file")
    try:
        runs = db.runs()
    except _settings.SettingsError as exc:   # the records' own error, its text says why
        raise checks.UsageError(_safe.shown(exc)) from None
    except sqlite3.DatabaseError as exc:
        raise checks.UsageError(f"the records database {where} cannot be read: "
                                f"{_safe.shown(exc)}") from None
    except ValueError as exc:                # a row whose lists are not JSON
        raise checks.UsageError(f"the records database {where} holds a damaged row: "
                                f"{_safe.shown(exc)}") from None
    except OSError as exc:
        raise checks.UsageError(f"the records database {where} cannot be opened: "
                                f"{_safe.shown(exc.strerror or exc)}") from None
    return db, sorted((r for r in runs if r.get("outcome") is not None),
                      key=lambda r: (str(r.get("opened_at") or ""), r["id"]))


def _cells(run) -> list:
    outcome = _safe.shown(run["outcome"])
    if run.get("disputed"):
        outcome += " DISPUTED"
    return [local_time(run.get("opened_at")), _safe.shown(run.get("table_name") or "-"),
            _safe.shown(run.get("currency") or "-"), _amount(run["base_unit"]),
            _amount(run["initial_balance"]), _amount(run["goal"]), _limit(run.get("max_loss")),
            _amount(run["balance"]), outcome, _safe.shown(run["total_time"])]


def _table(rows) -> list:
    """The heading and the rows, each column as wide as its longest cell."""
    widths = [max([width, len(name)] + [len(r[i]) for r in rows])
              for i, (name, width, _) in enumerate(COLUMNS)]
    return ["  ".join(f"{c:{align}{w}}" for c, w, (_, _, align) in zip(row, widths, COLUMNS))
            for row in [[name for name, _, _ in COLUMNS], *rows]]


def _totals(runs) -> str:
    counted = [r for r in runs if not r.get("disputed")]
    won = sum(r["outcome"] == "Won" for r in counted)
    lost = sum(r["outcome"] == "Lost" for r in counted)
    net: dict = {}
    for run in counted:
        value = profit(run)
        if value is not None:
            key = _safe.shown(run.get("currency") or "currency unknown")
            net[key] = net.get(key, 0.0) + value
    others = len(counted) - won - lost
    disputed = len(runs) - len(counted)
    return (f"runs {len(runs)}: won {won}, lost {lost}"
            + (f", other {others} (tied, table limit or interrupted)" if others else "")
            + (f", disputed {disputed} (left out of the totals)" if disputed else "")
            + "; net profit "
            + (", ".join(f"{signed_money(v)} {k}" for k, v in net.items()) or "none"))


def run(args, host) -> int:
    env = host.settings
    png = checks.check_new_file("--png", args.png or env.data_home / "graphs" /
                                f"history-{datetime.now():%Y%m%d-%H%M%S}.png")
    checks.check_not_the_database("--png", png, args.db or env.db_path)
    db, runs = _read_runs(args.db or env.db_path)
    if not runs:
        print(f"no runs recorded in {_safe.shown(db.path)}")
        return 0
    for row in _table([_cells(r) for r in runs]):
        print(row)
    print(_totals(runs))
    if any(SIMULATED in str(r["total_time"]) for r in runs):
        print(f"(a duration marked '{SIMULATED}' is table time on the simulated clock, not "
              f"the time the run took)")
    fig = _chart.new_figure()
    _chart.draw_profit(fig, [dict(currency=r.get("currency"), profit=profit(r) or 0.0)
                             for r in runs if not r.get("disputed")])
    print(f"cumulative profit picture: {checks.save_picture('--png', fig, png)}")
    return 0
