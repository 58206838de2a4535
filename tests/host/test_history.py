"""`history`: the recorded runs in the order they started, each amount with
two decimals, simulated durations marked, one error line for a database it
cannot read, and a profit picture with one panel a currency."""

import errno
import os
import sqlite3
from datetime import datetime, timedelta, timezone

import pytest
from PIL import Image

from host import cli
from host.books import records


def _run(db, *, final, outcome="Won", currency="USD", table="Roulette", started=None,
         duration="00:01:00", casino="Sim Casino", unit=0.5, initial=100, goal=10, max_loss=50):
    facts = dict(started_at=started, table=table, currency=currency, max_loss=max_loss)
    db.save_list([0, 1], **facts)
    db.save_list([initial, final], **facts)
    return db.save_record(["17/12/2026", casino, "Tessaro", unit, initial, goal, final, outcome,
                           duration], **facts)


def _history(tmp_path, capsys, *options, db=None):
    code = cli.main(["history", "--db", str(db or tmp_path / "r.db"),
                     "--png", str(tmp_path / "h.png"), *options])
    captured = capsys.readouterr()
    return code, captured.out.splitlines(), captured.err.splitlines()


def test_runs_are_listed_by_start_time_with_amounts_alike(tmp_path, capsys):
    db = records.Records(tmp_path / "r.db")
    now = datetime(2026, 12, 17, 6, 0, tzinfo=timezone.utc)
    _run(db, final=112.5, started=now)                                   # id 1, later
    _run(db, final=66.5, outcome="Lost", started=now - timedelta(hours=2),
         duration="00:02:33 simulated (speed 8)")                         # id 2, earlier
    code, out, _ = _history(tmp_path, capsys)
    assert code == 0
    rows = [x.split() for x in out[1:3]]
    assert [r[8] for r in rows] == ["66.50", "112.50"]                    # the earlier first
    assert out[0].split()[3:8] == ["unit", "start", "goal", "loss", "limit"]
    assert rows[0][4:11] == ["0.50", "100.00", "10.00", "50.00", "66.50", "Lost", "00:02:33"]
    assert "simulated (speed 8)" in out[1] and "simulated" not in out[2]
    assert out[3] == "runs 2: won 1, lost 1; net profit -21.00 USD"
    assert out[4] == ("(a duration marked 'simulated' is table time on the simulated clock, "
                      "not the time the run took)")


@pytest.mark.parametrize("runs", [
    [dict(final=112.5), dict(final=66.5, outcome="Lost")],
    [dict(final=112.5), dict(currency="JPY", unit=1000, initial=1_000_000, goal=100_000,
                             max_loss=500_000, final=10_000_000.25)],
    [dict(currency="JPY", unit=100_000, initial=9_000_000, goal=1_000_000,
          max_loss=9_000_000, final=0.1, outcome="Lost")],
], ids=["USD", "USD-and-JPY-10000000", "JPY-to-0.10"])
def test_the_columns_line_up_at_any_amount(tmp_path, capsys, runs):
    db = records.Records(tmp_path / "r.db")
    start = datetime(2026, 12, 17, 6, 0, tzinfo=timezone.utc)
    for i, run in enumerate(runs):
        _run(db, started=start + timedelta(hours=i), **run)
    code, out, _ = _history(tmp_path, capsys)
    header, rows = out[0], out[1:1 + len(runs)]
    assert code == 0
    for name in ("unit", "start", "goal", "loss limit", "final"):   # amounts end under theirs
        end = header.index(name) + len(name)
        assert all(r[end - 3] == "." and r[end:end + 1] == " " for r in rows), name
    for name in ("outcome", "duration"):              # words start under theirs
        begin = header.index(name)
        assert all(r[begin - 1] == " " and r[begin] != " " for r in rows), name


def test_a_run_recorded_before_its_loss_limit_was_kept_shows_none(tmp_path, capsys):
    db = records.Records(tmp_path / "r.db")
    _run(db, final=112.5, max_loss=None)
    _run(db, final=66.5, outcome="Lost", max_loss=40)
    code, out, _ = _history(tmp_path, capsys)
    end = out[0].index("loss limit") + len("loss limit")
    assert code == 0
    assert [row[:end].split()[-1] for row in out[1:3]] == ["-", "40.00"]


def test_text_from_the_database_cannot_drive_the_terminal(tmp_path, capsys):
    db = records.Records(tmp_path / "r.db")
    _run(db, final=112.5, table="Roulette\x1b[2J\x1b]0;owned\x07", currency="U\x1bSD")
    code, out, _ = _history(tmp_path, capsys)
    assert code == 0 and "\x1b" not in "".join(out) and "\x07" not in "".join(out)
    assert "Roulette\\x1b[2J\\x1b]0;owned\\x07" in out[1]


@pytest.fixture
def text_file(tmp_path):
    path = tmp_path / "notes.txt"
    path.write_text("these are notes, not a database\n" * 50)
    return path


@pytest.mark.parametrize("where,message", [
    ("text", "the records database {} is not a records database (not an SQLite file)"),
    ("folder", "the records database {} is a folder, not a file"),
    # reading a pipe waited for a writer that never came
    ("pipe", "the records database {} is not a regular file"),
])
def test_a_database_history_cannot_read_is_one_error_line(tmp_path, capsys, monkeypatch,
                                                          text_file, where, message):
    path = {"text": text_file, "folder": tmp_path, "pipe": tmp_path / "pipe"}[where]
    if where == "pipe":
        os.mkfifo(path)
    if where == "folder":                     # named by the environment
        monkeypatch.setenv("BORVANE_DB", str(path))
        code = cli.main(["history", "--png", str(tmp_path / "h.png")])
        captured = capsys.readouterr()
        err = captured.err.splitlines()
    else:
        code, _, err = _history(tmp_path, capsys, db=path)
    assert code == 2
    assert err == [f"error: {message.format(path)}"]


def test_a_damaged_row_is_left_out_with_a_warning_and_the_others_list(tmp_path, capsys):
    db = records.Records(tmp_path / "r.db")
    _run(db, final=112.5)
    broken = _run(db, final=66.5, outcome="Lost")
    _run(db, final=95, outcome="Lost")
    with sqlite3.connect(tmp_path / "r.db") as conn:
        conn.execute("UPDATE runs SET balances = 'not json [' WHERE id = ?", (broken,))
    code, out, err = _history(tmp_path, capsys)
    assert code == 0
    assert [x.split()[8] for x in out[1:3]] == ["112.50", "95.00"]
    assert any(str(broken) in line for line in err)


def _panel_rows(png):
    """The rows of the picture where a panel's frame (a long dark line) runs."""
    with Image.open(png) as img:
        grey = img.convert("L")
        width, height = grey.size
        dark = [y for y in range(height)
                if sum(grey.getpixel((x, y)) < 60 for x in range(width)) > width // 2]
    return [y for i, y in enumerate(dark) if i == 0 or y - dark[i - 1] > 3]


def test_the_profit_picture_has_a_panel_for_each_currency(tmp_path, capsys):
    db = records.Records(tmp_path / "r.db")
    _run(db, final=112.5, currency="USD")
    _run(db, final=40_000, currency="JPY")
    _run(db, final=91, currency="USD")
    code, out, _ = _history(tmp_path, capsys)
    assert code == 0 and out[-1] == f"cumulative profit picture: {tmp_path / 'h.png'}"
    assert out[-2].endswith("net profit +3.50 USD, +39,900.00 JPY")
    # two panels: a top and a bottom frame line each
    assert len(_panel_rows(tmp_path / "h.png")) == 4


@pytest.fixture
def one_run(tmp_path):
    _run(records.Records(tmp_path / "r.db"), final=112.5)


def test_a_file_planted_beside_the_picture_is_not_written_through(tmp_path, capsys, one_run):
    victim = tmp_path / "victim.txt"
    victim.write_text("keep me")
    (tmp_path / "h.png.tmp").symlink_to(victim)
    code, out, _ = _history(tmp_path, capsys)
    assert code == 0 and out[-1] == f"cumulative profit picture: {tmp_path / 'h.png'}"
    assert victim.read_text() == "keep me"
    with Image.open(tmp_path / "h.png") as img:
        assert img.format == "PNG"


def test_a_picture_that_cannot_be_written_is_one_error_line_and_leaves_the_old_one(
        tmp_path, capsys, monkeypatch, one_run):
    from matplotlib.figure import Figure

    def disk_full(self, target, **kwargs):
        if isinstance(target, (str, os.PathLike)):
            with open(target, "wb") as f:
                f.write(b"\x89PNG\r\n\x1a\n half")
        else:
            target.write(b"\x89PNG\r\n\x1a\n half")
        raise OSError(errno.ENOSPC, "No space left on device")

    monkeypatch.setattr(Figure, "savefig", disk_full)
    (tmp_path / "h.png").write_bytes(b"the picture of yesterday")
    code, _, err = _history(tmp_path, capsys)
    assert code == 1
    assert err == [f"error: --png {tmp_path / 'h.png'} could not be written: No space left "
                   f"on device"]
    assert (tmp_path / "h.png").read_bytes() == b"the picture of yesterday"
    assert [p.name for p in tmp_path.iterdir() if "png" in p.name] == ["h.png"]   # no remnant


def test_a_picture_named_as_the_database_leaves_the_records_alone(tmp_path, capsys, one_run):
    db, png = tmp_path / "r.db", tmp_path / "graphs" / ".." / "r.db"
    (tmp_path / "graphs").mkdir()
    before = db.read_bytes()
    code = cli.main(["history", "--db", str(db), "--png", str(png)])
    assert code == 2
    assert capsys.readouterr().err.splitlines() == [
        f"error: --png {png} is the records database, not a picture"]
    assert db.read_bytes() == before
