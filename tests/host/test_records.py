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
