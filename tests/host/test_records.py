"""Run records in SQLite, as the host saves them at the end of a run."""

import sqlite3

import pytest

import Borvane
from host import records

RECORD = ["05/03/2026", "Sim Casino", "Tessaro", 0.5, 100.0, 10.0, 112.5, "Won", "00:02:05"]


def _save_run(spins, balances, record):
    Borvane.save_balance(spins)
    Borvane.save_balance(balances)
    Borvane.save_data(record)


def test_a_run_is_one_row_with_its_lists_and_record(tmp_path):
    _save_run([0, 1, 2], [100.0, 91.0, 112.5], RECORD)
    (run,) = Borvane.records_db().runs()
    assert run["spins"] == [0, 1, 2]
    assert run["balances"] == [100.0, 91.0, 112.5]
    assert run["record"] == RECORD
    assert [type(v) for v in run["record"]] == [type(v) for v in RECORD]
    assert run["completed_at"] is not None
    assert Borvane.records_db().path == tmp_path / "records.sqlite3"


def test_runs_stay_apart():
    _save_run([0], [100], RECORD)
    second = RECORD[:6] + [100, "Tied", "00:00:09"]
    _save_run([0, 1], [100, 95], second)
    runs = Borvane.records_db().runs()
    assert [r["spins"] for r in runs] == [[0], [0, 1]]
    assert [r["outcome"] for r in runs] == ["Won", "Tied"]


@pytest.mark.parametrize("casino", [
    "O'Brien's \"Lucky\" Casino",
    "x'); DROP TABLE runs; --",
    "Casino; SELECT * FROM runs",
    "Ruleta en Español ñ ü €",
])
def test_texts_are_stored_exactly_as_given(casino):
    record = list(RECORD)
    record[1] = casino
    _save_run([0], [100], record)
    _save_run([0], [100], RECORD)
    runs = Borvane.records_db().runs()
    assert [r["casino"] for r in runs] == [casino, "Sim Casino"]


def test_a_record_without_lists_still_makes_a_row():
    Borvane.save_data(RECORD)
    (run,) = Borvane.records_db().runs()
    assert run["spins"] is None and run["record"] == RECORD


def test_a_record_must_have_nine_items():
    with pytest.raises(ValueError, match="9 items"):
        Borvane.save_data(RECORD[:8])


def test_a_third_list_starts_the_next_run():
    """A run that ended before its record was saved leaves its row incomplete."""
    Borvane.save_balance([0, 1])
    Borvane.save_balance([100, 94])
    _save_run([0], [100], RECORD)
    first, second = Borvane.records_db().runs()
    assert first["balances"] == [100, 94] and first["completed_at"] is None
    assert second["record"] == RECORD


def test_database_is_plain_sqlite(tmp_path):
    _save_run([0], [100], RECORD)
    with sqlite3.connect(tmp_path / "records.sqlite3") as conn:
        rows = conn.execute("SELECT casino, outcome, spins FROM runs").fetchall()
    assert rows == [("Sim Casino", "Won", "[0]")]


@pytest.mark.parametrize("env,expected", [
    ({"BORVANE_DB": "{tmp}/elsewhere/runs.db"}, "{tmp}/elsewhere/runs.db"),
    ({"XDG_DATA_HOME": "{tmp}/data"}, "{tmp}/data/borvane/records.sqlite3"),
    ({"HOME": "{tmp}/home"}, "{tmp}/home/.local/share/borvane/records.sqlite3"),
])
def test_default_place_of_the_database(monkeypatch, tmp_path, env, expected):
    monkeypatch.delenv("XDG_DATA_HOME", raising=False)
    for key, value in env.items():
        monkeypatch.setenv(key, value.format(tmp=tmp_path))
    assert str(records.default_db_path()) == expected.format(tmp=tmp_path)
    Borvane.configure(reset=True)
    _save_run([0], [1], RECORD)
    assert (tmp_path / expected.format(tmp=tmp_path)).exists()


def test_the_row_holds_the_real_start_the_table_and_the_currency(active, names,
                                                                 monkeypatch):
    """The start is the strategy's first look at the table, not the moment the
    records are saved at the close-out."""
    from host import session

    session.reset()
    Borvane.is_light(*names)
    started = session.current().started_at
    monkeypatch.setattr(records, "_now", lambda: "2099-01-01T00:00:00+00:00")
    _save_run([0, 1], [100, 94], RECORD)
    (run,) = Borvane.records_db().runs()
    assert run["opened_at"] == started.isoformat(timespec="seconds")
    assert run["completed_at"] == "2099-01-01T00:00:00+00:00"
    assert (run["table_name"], run["currency"]) == ("Roulette", "USD")
    assert session.current().outcome == "Won" and session.current().started_at is None


OLD_LAYOUT = """CREATE TABLE runs (id INTEGER PRIMARY KEY AUTOINCREMENT, opened_at TEXT NOT NULL,
    completed_at TEXT, spins TEXT, balances TEXT, run_date TEXT, casino TEXT, strategy TEXT,
    base_unit, initial_balance, goal, balance, outcome TEXT, total_time)"""


def test_a_database_of_the_first_layout_stays_readable(tmp_path):
    path = tmp_path / "records.sqlite3"
    with sqlite3.connect(path) as conn:
        conn.execute(OLD_LAYOUT)
        conn.execute("INSERT INTO runs (opened_at, completed_at, spins, balances, run_date, "
                     "casino, strategy, base_unit, initial_balance, goal, balance, outcome, "
                     "total_time) VALUES ('2026-03-05T10:00:00+00:00', "
                     "'2026-03-05T10:02:05+00:00', '[0, 1]', '[100, 112.5]', ?, ?, ?, ?, ?, "
                     "?, ?, ?, ?)", RECORD)
    conn.close()
    _save_run([0], [100], RECORD)
    old, new = Borvane.records_db().runs()
    assert old["record"] == RECORD and old["table_name"] is None and old["currency"] is None
    assert new["record"] == RECORD


def test_history_lists_the_runs_with_totals_and_a_profit_chart(tmp_path, active, capsys):
    from PIL import Image

    from host import cli

    _save_run([0, 1], [100, 112.5], RECORD)
    lost = RECORD[:6] + [66.5, "Lost", "00:02:33"]
    _save_run([0, 1, 2], [100, 91, 66.5], lost)
    png = tmp_path / "history.png"
    assert cli.main(["history", "--db", str(tmp_path / "records.sqlite3"),
                     "--png", str(png)]) == 0
    lines = capsys.readouterr().out.splitlines()
    assert lines[0].split() == ["date", "table", "cur", "unit", "start", "goal", "final",
                                "outcome", "duration"]
    assert [x.split()[2:] for x in lines[1:3]] == [
        ["Roulette", "USD", "0.50", "100.00", "10.00", "112.50", "Won", "00:02:05"],
        ["Roulette", "USD", "0.50", "100.00", "10.00", "66.50", "Lost", "00:02:33"]]
    assert lines[3] == "runs 2: won 1, lost 1; net profit -21.00 USD"
    assert lines[4] == f"cumulative profit picture: {png}"
    with Image.open(png) as img:
        assert img.format == "PNG" and img.size == (900, 525)


def test_history_of_an_empty_database(tmp_path, capsys):
    from host import cli

    assert cli.main(["history", "--db", str(tmp_path / "none.db")]) == 0
    assert capsys.readouterr().out == f"no runs recorded in {tmp_path / 'none.db'}\n"
