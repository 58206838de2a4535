"""A close-out that the machine starves: a run whose process ran out of
descriptors still stores its record and report, and a record that nothing
could store is said to be where it is, printed only, never "recorded"."""

import json
import shutil
from pathlib import Path
from types import SimpleNamespace

import pytest

import Borvane
from host import app
from host.books import session
from host.commands import play_summary
from support import child_env, run_python

RECORD = ["05/03/2026", "Sim Casino", "Tessaro", 0.5, 100.0, 10.0, 112.5, "Won", "00:02:05"]

_FLOODED = '''
import os, resource, sys
from host import cli
from host.commands import play

resource.setrlimit(resource.RLIMIT_NOFILE, (256, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
held = []


def flooded(real):
    def save_balance(values):
        if not held:   # every descriptor left was taken during the run, as by a flood
            try:
                while True:
                    held.append(os.open(os.devnull, os.O_RDONLY))
            except OSError:
                pass
        return real(values)
    return save_balance


configure = play._configure_services


def configured(*args):
    borvane, quorlin = configure(*args)
    borvane.save_balance = flooded(borvane.save_balance)
    return borvane, quorlin


play._configure_services = configured
sys.exit(cli.main(["play", "--virtual-clock", "--no-browser", "--no-live-stats", "--seed", "1",
                   "--db", sys.argv[1] + "/r.db", "--outbox", sys.argv[1] + "/out",
                   "--page-dir", sys.argv[1] + "/page"]))
'''


def test_a_run_out_of_descriptors_still_stores_its_record_and_report(tmp_path):
    code = _FLOODED.replace("sys.argv[1]", repr(str(tmp_path)))
    done = run_python(code, env=child_env(XDG_DATA_HOME=str(tmp_path / "xdg")), timeout=120)
    assert done.returncode == 0, done.stderr
    assert "Traceback" not in done.stderr and "error:" not in done.stderr, done.stderr
    assert "records: run 1 in " in done.stdout
    assert len(list((tmp_path / "out").glob("report-*.eml"))) == 1


def _unusable(path: Path) -> None:
    """`path` made a place that takes no file: a file where a folder goes,
    a folder where the database goes."""
    if path.is_dir():
        shutil.rmtree(path)
    elif path.exists():
        path.unlink()
        path.mkdir()
        return
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text("not a folder\n")


def _nothing_stores(db=True):
    """Makes the outbox, its fallback and (with `db`) the records database
    unusable, as when none of them can be opened at the close-out."""
    mail = Borvane.mail_settings()
    for path in (mail.outbox_path(), mail.fallback_path()):
        _unusable(path)
    if db:
        _unusable(Path(Borvane.records_db().path))


def test_a_run_whose_record_nothing_stores_ends_with_one_line_saying_so(
        monkeypatch, play_command):
    real = Borvane.save_balance

    def save_balance(values):   # everything fails from the close-out on
        if not app.current().run_lists:
            _nothing_stores()
        real(values)

    monkeypatch.setattr(Borvane, "save_balance", save_balance)
    code, out, err = play_command("--virtual-clock", "--no-click", "--no-live-stats")
    assert code == 1
    assert not any("Traceback" in x for x in err)
    (line,) = [x for x in err if x.startswith("error:")]
    assert line == ("error: the run's record could not be stored (neither the records "
                    "database nor the outbox took it): it is printed above on stderr only")
    assert any(x.startswith("records: ") and x.endswith("; printed on stderr only, not stored")
               for x in out), out


def _game(table):
    return play_summary.Game(args=SimpleNamespace(casino="Sim Casino", base_unit=0.5, goal=10.0),
                             table=table, borvane=Borvane, quorlin=None, tessaro=None,
                             initial=100.0, clock=None)


@pytest.mark.parametrize("outbox,kept", [
    (True, "after the run's record was written to {outbox}/record-"),
    (False, "after the run's record was printed on stderr only: no file could store it"),
], ids=["kept-in-the-outbox", "printed-only"])
def test_a_stop_after_a_record_the_database_refused_says_where_it_went(
        tmp_path, active, capsys, outbox, kept):
    session.reset()
    _unusable(tmp_path / "records.sqlite3")
    if not outbox:
        _nothing_stores(db=False)
    Borvane.save_balance([0, 1])
    Borvane.save_balance([100.0, 112.5])
    Borvane.save_data(RECORD)
    capsys.readouterr()
    play_summary.interrupted(_game(active), "interrupted (Ctrl-C)")
    (line,) = capsys.readouterr().err.splitlines()
    assert line.startswith("error: interrupted (Ctrl-C) "
                           + kept.format(outbox=tmp_path / "outbox")), line


def test_a_run_stopped_midway_that_nothing_stores_says_it_is_printed_only(
        tmp_path, active, capsys):
    session.reset()
    _nothing_stores()
    play_summary.interrupted(_game(active), "interrupted (Ctrl-C)")
    err = capsys.readouterr().err
    printed = json.loads(err.splitlines()[1])
    assert (printed["outcome"], printed["balances"]) == ("Interrupted", [100.0])
    line = err.splitlines()[-1]
    assert line.startswith("error: interrupted (Ctrl-C): the run stopped after 0 settled bets, "
                           "printed above as an interrupted run on stderr only: no file could "
                           "store it (the records database "), line
