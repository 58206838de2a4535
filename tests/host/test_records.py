"""Run records in SQLite, as the host saves them at the end of a run."""

import io
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import threading
from contextlib import closing
from pathlib import Path
from types import SimpleNamespace

import pytest

import Borvane
from host.books import records

RECORD = ["05/03/2026", "Sim Casino", "Tessaro", 0.5, 100.0, 10.0, 112.5, "Won", "00:02:05"]


def _refused(self, *_args, **_facts):
    raise records.RecordsError(f"the records database {self.path} is full")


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
    from host.books import session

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


@pytest.mark.parametrize("kept_aside", [False, True], ids=["database", "beside-the-outbox"])
def test_the_run_keeps_the_loss_limit_it_played_with(active, names, monkeypatch, kept_aside):
    """The data record has no loss limit; the host keeps the run's own."""
    from host.books import session

    session.begin(max_loss=40.0)
    Borvane.is_light(*names)
    if kept_aside:
        monkeypatch.setattr(records.Records, "save_record", _refused)
    _save_run([0, 1], [100, 94], RECORD)
    assert Borvane.last_saved_run()["max_loss"] == 40.0
    if not kept_aside:
        assert Borvane.records_db().runs()[0]["max_loss"] == 40.0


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
    assert old["max_loss"] is None
    assert new["record"] == RECORD


def test_history_lists_the_runs_with_totals_and_a_profit_chart(tmp_path, active, capsys):
    from PIL import Image

    from host import cli
    from host.books import session

    session.begin(max_loss=50.0)   # as play sets the run
    _save_run([0, 1], [100, 112.5], RECORD)
    lost = RECORD[:6] + [66.5, "Lost", "00:02:33"]
    _save_run([0, 1, 2], [100, 91, 66.5], lost)
    png = tmp_path / "history.png"
    assert cli.main(["history", "--db", str(tmp_path / "records.sqlite3"),
                     "--png", str(png)]) == 0
    lines = capsys.readouterr().out.splitlines()
    assert lines[0].split() == ["date", "table", "cur", "unit", "start", "goal", "loss",
                                "limit", "final", "outcome", "duration"]
    assert [x.split()[2:] for x in lines[1:3]] == [
        ["Roulette", "USD", "0.50", "100.00", "10.00", "50.00", "112.50", "Won", "00:02:05"],
        ["Roulette", "USD", "0.50", "100.00", "10.00", "50.00", "66.50", "Lost", "00:02:33"]]
    assert lines[3] == "runs 2: won 1, lost 1; net profit -21.00 USD"
    assert lines[4] == f"cumulative profit picture: {png}"
    with Image.open(png) as img:
        assert img.format == "PNG" and img.size == (900, 525)


def test_history_of_an_empty_database(tmp_path, capsys):
    from host import cli

    assert cli.main(["history", "--db", str(tmp_path / "none.db")]) == 0
    assert capsys.readouterr().out == f"no runs recorded in {tmp_path / 'none.db'}\n"


# ----- a database that cannot be used is found before the run --------------------------------

@pytest.fixture
def short_waits(monkeypatch):
    """Writes that give up on another program's lock in a fraction of a second."""
    monkeypatch.setattr(records.Records, "busy_timeout", 0.2, raising=False)
    monkeypatch.setattr(records.Records, "retry_pause", 0.05, raising=False)
    monkeypatch.setattr(records.Records, "attempts", 2, raising=False)


def _garbage(path):
    path.write_bytes(b"these are not the records you are looking for\n" * 100)


def _folder(path):
    path.mkdir()


def _alien(path):
    with closing(sqlite3.connect(path)) as conn, conn:
        conn.execute("CREATE TABLE runs (lap INTEGER, driver TEXT)")


def _under_a_file(path):
    path.parent.write_text("a file")


BAD_DATABASES = [
    ("garbage", _garbage, "records.db", "is not a records database"),
    ("folder", _folder, "records.db", "is a folder, not a file"),
    ("under-a-file", _under_a_file, "file/records.db", "lies under"),
    ("alien-runs-table", _alien, "records.db", "has a runs table without the columns"),
]


@pytest.mark.parametrize("make,name,message", [c[1:] for c in BAD_DATABASES],
                         ids=[c[0] for c in BAD_DATABASES])
def test_a_database_that_cannot_hold_runs_is_refused_before_the_run(tmp_path, make, name,
                                                                    message):
    from host import settings

    (tmp_path / "db").mkdir()
    path = tmp_path / "db" / name
    make(path)
    with pytest.raises(records.RecordsError, match=message) as refused:
        Borvane.configure(db_path=path)
    assert str(path) in str(refused.value) and "\n" not in str(refused.value)
    assert isinstance(refused.value, settings.SettingsError)


@pytest.mark.parametrize("make,message", [(_garbage, "is not a records database"),
                                          (_folder, "is a folder")],
                         ids=["garbage", "folder"])
def test_reading_a_file_that_is_no_database_is_one_error(tmp_path, make, message):
    path = tmp_path / "records.db"
    make(path)
    with pytest.raises(records.RecordsError, match=message):
        records.Records(path).runs()


class _Holder:
    """Another program's connection to the database, holding it one way."""

    HOW = {"write-lock": ["BEGIN IMMEDIATE", "CREATE TABLE IF NOT EXISTS other (x)",
                          "INSERT INTO other VALUES (1)"],
           "exclusive-lock": ["BEGIN EXCLUSIVE"],
           "open-read": ["BEGIN", "SELECT count(*) FROM sqlite_master"]}

    def __init__(self, path, how):
        self.conn = sqlite3.connect(path, isolation_level=None, check_same_thread=False)
        for statement in self.HOW[how]:
            self.conn.execute(statement).fetchall()

    def release(self):
        if self.conn is not None:
            self.conn.execute("ROLLBACK")
            self.conn.close()
            self.conn = None


@pytest.fixture
def hold(tmp_path):
    holders = []

    def start(how, path=None):
        holders.append(_Holder(path or tmp_path / "records.sqlite3", how))
        return holders[-1]
    yield start
    for holder in holders:
        holder.release()


@pytest.mark.parametrize("how", list(_Holder.HOW))
def test_a_database_held_by_another_program_is_refused_before_the_run(tmp_path, hold,
                                                                      short_waits, how):
    path = tmp_path / "records.sqlite3"
    hold(how, path)
    with pytest.raises(records.RecordsError, match="is locked by another program"):
        records.Records(path).check()


def _run_as_unprivileged(code):
    """Run Python ``code`` where file modes bind: as root, without the
    capabilities that let root write anywhere."""
    command = [sys.executable, "-c", code]
    if os.geteuid() == 0:
        if shutil.which("setpriv") is None:
            pytest.skip("setpriv is needed to drop root's file capabilities")
        command = ["setpriv", "--inh-caps=-all", "--bounding-set=-all", "--"] + command
    env = {**os.environ, "PYTHONPATH": str(ROOT)}
    return subprocess.run(command, capture_output=True, text=True, timeout=60, env=env)


ROOT = Path(__file__).resolve().parents[2]


@pytest.mark.parametrize("what,message", [
    ("database-file", "cannot be written"),
    ("database-folder", "cannot be written"),
    ("outbox", "is not writable"),
], ids=["database-file", "database-folder", "outbox"])
def test_places_that_cannot_be_written_are_refused_before_the_run(tmp_path, what, message):
    folder = tmp_path / "ro"
    folder.mkdir()
    db = folder / "records.sqlite3"
    records.Records(db).check()
    (folder / "outbox").mkdir()
    if what == "database-file":
        db.chmod(0o444)
    else:
        (folder / "outbox" if what == "outbox" else folder).chmod(0o555)
    code = ("import sys\nfrom host.books import mailer, records\ntry:\n"
            + (f"    mailer.check_outbox({str(folder / 'outbox')!r})\n" if what == "outbox"
               else f"    records.Records({str(db)!r}).check()\n")
            + "except (mailer.OutboxError, records.RecordsError) as e:\n"
              "    print(e); sys.exit(2)\n")
    try:
        done = _run_as_unprivileged(code)
    finally:
        folder.chmod(0o755)
    assert done.returncode == 2, done.stderr
    assert message in done.stdout and "Traceback" not in done.stderr


# ----- a database that fails at the close-out costs neither the record nor the report ----------

@pytest.mark.parametrize("how", list(_Holder.HOW))
def test_a_record_the_database_cannot_take_goes_beside_the_outbox(tmp_path, hold, short_waits,
                                                                  capsys, how):
    holder = hold(how)
    _save_run([0, 1, 2], [100.0, 91.0, 112.5], RECORD)
    delivery = Borvane.send_email("Sim Casino", "Roulette", "player@example.com", "Won", "USD",
                                  0.5, 100.0, 112.5, 10.0, "00:02:05", "Tessaro",
                                  from_addr="support@example.org")
    (kept,) = sorted((tmp_path / "outbox").glob("record-*.json"))
    (report,) = sorted((tmp_path / "outbox").glob("report-*.eml"))
    assert delivery.where == str(report)
    saved = json.loads(kept.read_text())
    assert (saved["spins"], saved["balances"], saved["record"]) == (
        [0, 1, 2], [100.0, 91.0, 112.5], RECORD)
    assert "is locked by another program" in saved["problem"]
    assert saved["database"] == str(tmp_path / "records.sqlite3")
    assert f"the run's record is written to {kept}" in capsys.readouterr().out
    last = Borvane.last_saved_run()
    assert last["id"] is None and last["kept_in"] == str(kept) and last["record"] == RECORD
    holder.release()
    assert [r for r in Borvane.records_db().runs() if r["completed_at"]] == []
    _save_run([0], [100], RECORD)   # the database is usable again for the next run
    assert Borvane.last_saved_run()["id"] is not None


def test_a_lock_released_within_the_retries_costs_nothing(tmp_path, hold, monkeypatch):
    monkeypatch.setattr(records.Records, "busy_timeout", 0.3, raising=False)
    monkeypatch.setattr(records.Records, "retry_pause", 0.2, raising=False)
    monkeypatch.setattr(records.Records, "attempts", 8, raising=False)
    holder = hold("exclusive-lock")
    timer = threading.Timer(0.5, holder.release)
    timer.start()
    try:
        _save_run([0, 1], [100, 112.5], RECORD)
    finally:
        timer.join()
    (run,) = Borvane.records_db().runs()
    assert run["record"] == RECORD and run["balances"] == [100, 112.5]
    assert list((tmp_path / "outbox").glob("record-*.json")) == []


# ----- a damaged row does not hide the others ------------------------------------------------

@pytest.mark.parametrize("column,text,why", [
    ("spins", "[0, 1", "its spins are not JSON text"),
    ("balances", "not json at all", "its balances are not JSON text"),
    ("spins", '"a text"', "its spins are not a JSON list"),
    ("balances", "{}", "its balances are not a JSON list"),
], ids=["cut-short", "not-json", "json-text", "json-object"])
def test_a_damaged_row_is_skipped_with_a_warning(tmp_path, capsys, column, text, why):
    from host import cli

    for _ in range(3):
        _save_run([0, 1], [100, 112.5], RECORD)
    path = tmp_path / "records.sqlite3"
    with closing(sqlite3.connect(path)) as conn, conn:
        conn.execute(f"UPDATE runs SET {column} = ? WHERE id = 2", (text,))
    assert [r["id"] for r in records.Records(path).runs()] == [1, 3]
    warning = capsys.readouterr().err
    assert warning == f"warning: run 2 in the records database {path} is skipped: {why}\n"
    assert cli.main(["history", "--db", str(path), "--png", str(tmp_path / "h.png")]) == 0
    captured = capsys.readouterr()
    assert "runs 2: won 2" in captured.out and "run 2 in the records" in captured.err


def test_text_that_is_not_utf8_is_read_not_fatal(tmp_path):
    _save_run([0], [100], RECORD)
    _save_run([0], [100], RECORD)
    with closing(sqlite3.connect(tmp_path / "records.sqlite3")) as conn, conn:
        conn.execute("UPDATE runs SET casino = CAST(X'53696DFF' AS TEXT) WHERE id = 1")
    first, second = Borvane.records_db().runs()
    assert first["casino"] == "Sim\ufffd" and second["casino"] == "Sim Casino"


# ----- disputed runs, and a run's own record --------------------------------------------------

def test_a_run_whose_ledger_disagrees_is_marked_with_the_reason():
    _save_run([0], [100], RECORD)
    _save_run([0], [100], RECORD)
    db = Borvane.records_db()
    assert db.mark_disputed(2, "ledger and books disagree: 113.0 != 100 + -50") is True
    assert db.mark_disputed(99, "no such run") is False
    assert [r["disputed"] for r in db.runs()] == [
        None, "ledger and books disagree: 113.0 != 100 + -50"]


def test_an_old_database_gains_the_dispute_column(tmp_path):
    path = tmp_path / "old.sqlite3"
    with closing(sqlite3.connect(path)) as conn, conn:
        conn.execute(OLD_LAYOUT)
        conn.execute("INSERT INTO runs (opened_at, outcome) VALUES ('2026-03-05', 'Won')")
    db = records.Records(path)
    assert db.runs()[0]["disputed"] is None   # read as it is, before any write
    db.check()
    assert db.mark_disputed(1, "books disagree")
    assert db.runs()[0]["disputed"] == "books disagree"


def test_a_run_reports_its_own_record_not_the_last_row(tmp_path):
    """Another program saves a run on the same database between this run's
    save_data and its report."""
    _save_run([0, 1], [100, 112.5], RECORD)
    other = records.Records(tmp_path / "records.sqlite3")
    other.save_list([0])
    other.save_list([100, 66.5])
    other.save_record(RECORD[:6] + [66.5, "Lost", "00:01:00"])
    mine = Borvane.last_saved_run()
    assert (mine["id"], mine["outcome"], mine["balances"]) == (1, "Won", [100, 112.5])
    assert mine["kept_in"] == str(tmp_path / "records.sqlite3") and mine["problem"] is None
    assert Borvane.records_db().last_run()["outcome"] == "Lost"


@pytest.mark.parametrize("seconds,text", [(0, "00:00:00"), (125, "00:02:05"),
                                          (360000, "100:00:00"), (-5, "-00:00:05")])
def test_a_duration_is_always_reported(seconds, text):
    """A clock set back during a run gives a negative duration: it is shown
    with its sign rather than failing the close-out."""
    assert Borvane.format_time(seconds) == text


# ----- a row that is gone by the close-out ----------------------------------------------------

def _replace_the_database(path):
    path.unlink()
    records.Records(path).check()


def _delete_the_rows(path):
    with closing(sqlite3.connect(path)) as conn, conn:
        conn.execute("DELETE FROM runs")


@pytest.mark.parametrize("lists_before", [1, 2], ids=["before-the-balances", "before-the-record"])
@pytest.mark.parametrize("vanish", [_replace_the_database, _delete_the_rows],
                         ids=["file-replaced", "rows-deleted"])
def test_a_run_whose_row_is_gone_is_kept_beside_the_outbox(tmp_path, capsys, lists_before,
                                                           vanish):
    """Another program replaced the database, or emptied it, while the run
    played: the lists and the record must not be reported as stored in it."""
    path = tmp_path / "records.sqlite3"
    lists = [[0, 1, 2], [100.0, 91.0, 112.5]]
    for values in lists[:lists_before]:
        Borvane.save_balance(values)
    vanish(path)
    for values in lists[lists_before:]:
        Borvane.save_balance(values)
    Borvane.save_data(RECORD)
    last = Borvane.last_saved_run()
    (kept,) = sorted((tmp_path / "outbox").glob("record-*.json"))
    assert last["id"] is None and last["kept_in"] == str(kept)
    assert "is gone from" in last["problem"]
    saved = json.loads(kept.read_text())
    assert (saved["spins"], saved["balances"], saved["record"]) == (*lists, RECORD)
    assert [r for r in records.Records(path).runs() if r["completed_at"]] == []


# ----- a run stopped once its record is kept ----------------------------------------------------

class _OutputClosedAt(io.StringIO):
    """Standard output that the reader closes (``play | head``) when a line
    holding ``words`` is printed."""

    def __init__(self, words):
        super().__init__()
        self.words = words

    def write(self, text):
        if self.words in text:
            raise BrokenPipeError(32, "Broken pipe")
        return super().write(text)


def _interrupt(*args, **kwargs):
    raise KeyboardInterrupt


@pytest.mark.parametrize("stop", ["ctrl-c-at-the-read-back", "output-closed-at-the-aside-note"])
def test_a_run_stopped_once_its_record_is_kept_is_not_recorded_again(tmp_path, monkeypatch, hold,
                                                                     short_waits, active, stop):
    """The play command records the bets settled so far as an interrupted run
    unless the strategy's own record is kept already: a stop that lands
    just after it was kept must not make a second record of the run."""
    from host.books import session
    from host.commands import play_summary

    session.reset()
    if stop == "ctrl-c-at-the-read-back":
        monkeypatch.setattr(records.Records, "run", _interrupt)
        stopped = KeyboardInterrupt
    else:
        holder = hold("exclusive-lock")
        monkeypatch.setattr(sys, "stdout", _OutputClosedAt("the run's record is written to"))
        stopped = BrokenPipeError
    with pytest.raises(stopped):
        _save_run([0, 1], [100.0, 112.5], RECORD)
    monkeypatch.undo()
    if stop != "ctrl-c-at-the-read-back":
        holder.release()
    game = play_summary.Game(args=SimpleNamespace(casino="Sim Casino", base_unit=0.5, goal=10.0),
                             table=active, borvane=Borvane, quorlin=None, tessaro=None,
                             initial=100.0, clock=None)
    play_summary.interrupted(game, "interrupted (Ctrl-C)", quiet=True)
    stored = [r["outcome"] for r in records.Records(tmp_path / "records.sqlite3").runs()
              if r["completed_at"]]
    kept = [json.loads(p.read_text())["outcome"]
            for p in (tmp_path / "outbox").glob("record-*.json")]
    assert stored + kept == ["Won"]


def test_a_run_stopped_midway_goes_beside_the_outbox_when_the_database_fails(
        tmp_path, hold, short_waits, active, capsys):
    """The host's record of a run stopped before its close-out takes the
    strategy's way out of a database that cannot take it."""
    from host.books import session
    from host.commands import play_summary

    session.reset()
    hold("exclusive-lock")
    game = play_summary.Game(args=SimpleNamespace(casino="Sim Casino", base_unit=0.5, goal=10.0),
                             table=active, borvane=Borvane, quorlin=None, tessaro=None,
                             initial=100.0, clock=None)
    play_summary.interrupted(game, "interrupted (Ctrl-C)")
    (kept,) = [json.loads(p.read_text()) for p in (tmp_path / "outbox").glob("record-*.json")]
    assert (kept["outcome"], kept["spins"], kept["balances"]) == ("Interrupted", [0], [100.0])
    assert "is locked by another program" in kept["problem"]
    line = capsys.readouterr().err.splitlines()[-1]
    assert line.startswith("error: interrupted (Ctrl-C): the run stopped after 0 settled bets, "
                           f"kept as an interrupted run in {tmp_path / 'outbox'}"), line


@pytest.mark.parametrize("item,typed,stored", [
    (1, "Caf\udce9", "Caf\ufffd"),             # a Latin-1 name read from a UTF-8 command line
    (8, "00:02:05 \ud800", "00:02:05 \ufffd"),
], ids=["latin-1-casino", "lone-surrogate-time"])
def test_text_that_utf8_cannot_hold_is_stored_as_it_reads_back(tmp_path, item, typed, stored):
    """A text with characters that no UTF-8 file can hold still completes
    the row: those characters are stored as the replacement character, as a
    row's undecodable bytes are read."""
    record = list(RECORD)
    record[item] = typed
    _save_run([0, 1], [100.0, 112.5], record)
    (run,) = records.Records(tmp_path / "records.sqlite3").runs()
    assert run["record"] == RECORD[:item] + [stored] + RECORD[item + 1:]
    assert Borvane.last_saved_run()["problem"] is None
