"""A command stopped from outside ends with one line, never a traceback: a
closed output (`| head`), Ctrl-C at the terminal, and a run stopped midway
keeps the bets it settled as an interrupted run."""

import os
import select
import shutil
import signal
import subprocess
import sys
import time

import pytest

from host import cli, records
from support import ROOT, child_env


def _host(*args, env):
    # a session of its own, as a terminal's foreground job: a Ctrl-C at the
    # terminal goes to every process of it
    return subprocess.Popen([sys.executable, "-m", "host", *args], cwd=ROOT, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            start_new_session=True)


def _read_until(child, done, timeout=90):
    seen = b""
    deadline = time.monotonic() + timeout
    while not done(seen.decode(errors="replace")) and time.monotonic() < deadline:
        ready, _, _ = select.select([child.stdout], [], [], 1)
        if ready:
            chunk = os.read(child.stdout.fileno(), 4096)
            if not chunk:
                break
            seen += chunk
    if not done(seen.decode(errors="replace")):
        os.killpg(child.pid, signal.SIGKILL)
        _, err = child.communicate(timeout=60)
        pytest.fail(f"the command printed only {seen!r}, then ended with {child.returncode} "
                    f"and this on stderr: {err.decode(errors='replace')}")
    return seen.decode()


def _bet_lines(text):
    return [x for x in text.splitlines() if x[:4].strip().isdigit() and "  " in x]


@pytest.fixture
def env(tmp_path):
    return child_env(XDG_DATA_HOME=str(tmp_path / "data"))


def _runs(tmp_path):
    path = tmp_path / "data" / "borvane" / "records.sqlite3"
    return records.Records(path).runs() if path.exists() else []


def _one_error_line(err: bytes) -> str:
    text = err.decode()
    assert "Traceback" not in text and "Exception ignored" not in text, text
    (line,) = [x for x in text.splitlines() if x.strip()]
    assert line.startswith("error: ")
    return line


needs_xvfb = pytest.mark.skipif(shutil.which("Xvfb") is None, reason="needs Xvfb")


@needs_xvfb
@pytest.mark.slow
def test_ctrl_c_during_play_records_the_settled_bets_as_an_interrupted_run(tmp_path, env):
    child = _host("play", "--speed", "20", "--seed", "1", env=env)
    seen = _read_until(child, lambda text: len(_bet_lines(text)) >= 2)
    os.killpg(child.pid, signal.SIGINT)
    out, err = child.communicate(timeout=60)
    assert child.returncode == 130
    line = _one_error_line(err)
    bets = len(_bet_lines(seen + out.decode()))
    assert line.startswith(f"error: interrupted (Ctrl-C): the run stopped after {bets} "
                           f"settled bets, recorded as an interrupted run 1 (balance ")
    (run,) = _runs(tmp_path)
    assert run["outcome"] == "Interrupted" and len(run["balances"]) == bets + 1


@needs_xvfb
@pytest.mark.slow
@pytest.mark.parametrize("until,recorded", [
    (lambda text: len(text.splitlines()) >= 3, None),           # `play | head -3`
    (lambda text: len(_bet_lines(text)) >= 1, True),            # closed during the run
])
def test_a_closed_output_ends_play_with_one_line(tmp_path, env, until, recorded):
    child = _host("play", "--speed", "20", "--seed", "1", env=env)
    _read_until(child, until)
    child.stdout.close()
    err = child.stderr.read()
    child.wait(timeout=60)
    assert child.returncode == cli.OUTPUT_CLOSED
    assert _one_error_line(err) == "error: the output was closed before the command finished"
    if recorded:   # the bets settled before are kept
        assert [r["outcome"] for r in _runs(tmp_path)] == ["Interrupted"]


def test_a_closed_output_ends_history_with_one_line(tmp_path, env):
    db = records.Records(tmp_path / "data" / "borvane" / "records.sqlite3")
    for final in (112, 66.5):
        db.save_list([0, 1])
        db.save_list([100, final])
        db.save_record(["17/12/2026", "Sim", "Tessaro", 0.5, 100, 10, final,
                        "Won" if final > 100 else "Lost", "00:01:00"])
    child = _host("history", env=env)
    _read_until(child, lambda text: len(text.splitlines()) >= 1)   # `history | head -1`
    child.stdout.close()
    err = child.stderr.read()
    child.wait(timeout=60)
    assert child.returncode == cli.OUTPUT_CLOSED
    assert _one_error_line(err) == "error: the output was closed before the command finished"


def test_ctrl_c_during_odds_is_one_line(monkeypatch, capsys):
    from host import odds

    def interrupted(*args):
        raise KeyboardInterrupt

    monkeypatch.setattr(odds, "live", interrupted)
    assert cli.main(["odds"]) == cli.INTERRUPTED
    captured = capsys.readouterr()
    # the settings line comes first, then nothing but the one line of the interrupt
    assert captured.out.splitlines() == [
        "'Roulette': USD base unit 0.50, balance 100.00, goal 10.00, loss limit 50.00"]
    assert captured.err.split() == ["error:", "interrupted", "(Ctrl-C)"]
