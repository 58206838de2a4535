"""A command stopped from outside ends with one line, never a traceback: a
closed output (`| head`), Ctrl-C at the terminal, a kill (SIGTERM) and a
closed terminal (SIGHUP); a run stopped midway keeps the bets it settled as
an interrupted run, and leaves no browser or screen running, even when the
host is killed outright."""

import contextlib
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import pytest

from host import cli
from host.books import records
from support import ROOT, child_env, run_python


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


@pytest.fixture
def run_env(env):
    """The child's environment with a temporary folder of its own, where
    the browser's profile and the screen's cookie go (a short path: the
    browser's sockets go under it), and a mark that every process of the
    run (the browser's helpers too) inherits."""
    folder = tempfile.mkdtemp(prefix="run-", dir="/tmp")
    run_env = dict(env, TMPDIR=folder, TEST_RUN_MARK=folder)
    yield run_env
    for process in _processes_of_the_run(run_env):   # what a failed test left running
        with contextlib.suppress(OSError):
            os.kill(int(process.split()[0]), signal.SIGKILL)
    shutil.rmtree(folder, True)


def _processes_of_the_run(run_env):
    mark = f"TEST_RUN_MARK={run_env['TEST_RUN_MARK']}".encode()
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                environ = f.read().split(b"\0")
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                name = f.read().split(b"\0")[0].decode(errors="replace")
        except OSError:   # ended meanwhile
            continue
        if mark in environ:
            found.append(f"{pid} {name}")
    return found


def _gone_soon(run_env, seconds=15):
    """The processes of the run and the temporary folders left after
    `seconds` (the browser takes a few to stop)."""
    deadline = time.monotonic() + seconds
    while True:
        left = _processes_of_the_run(run_env), sorted(os.listdir(run_env["TMPDIR"]))
        if left == ([], []) or time.monotonic() > deadline:
            return left
        time.sleep(0.2)


@needs_xvfb
@pytest.mark.slow
@pytest.mark.parametrize("signum,group,status,words", [
    (signal.SIGINT, True, cli.INTERRUPTED, "interrupted (Ctrl-C)"),   # Ctrl-C at the terminal
    (signal.SIGTERM, False, cli.TERMINATED, "terminated (SIGTERM)"),  # `kill PID`
    (signal.SIGHUP, True, cli.HUNG_UP, "hung up (SIGHUP: the terminal was closed)"),
], ids=["ctrl-c", "sigterm", "sighup"])
def test_a_stop_during_play_records_the_settled_bets_and_leaves_nothing_running(
        tmp_path, run_env, signum, group, status, words):
    child = _host("play", "--speed", "20", "--seed", "1", env=run_env)
    seen = _read_until(child, lambda text: len(_bet_lines(text)) >= 2)
    if group:
        os.killpg(child.pid, signum)
    else:
        os.kill(child.pid, signum)
    out, err = child.communicate(timeout=60)
    assert child.returncode == status, err.decode()
    line = _one_error_line(err)
    bets = len(_bet_lines(seen + out.decode()))
    assert line.startswith(f"error: {words}: the run stopped after {bets} "
                           f"settled bets, recorded as an interrupted run 1 (balance ")
    (run,) = _runs(tmp_path)
    assert run["outcome"] == "Interrupted" and len(run["balances"]) == bets + 1
    assert run["max_loss"] == 50.0         # the loss limit it played with, as a finished run
    # the browser, its helpers and the screen are stopped, their folders removed
    assert _gone_soon(run_env) == ([], [])


@needs_xvfb
@pytest.mark.slow
def test_play_killed_outright_takes_its_browser_and_screen_with_it(run_env):
    child = _host("play", "--speed", "20", "--seed", "1", env=run_env)
    _read_until(child, lambda text: len(_bet_lines(text)) >= 1)
    assert any("chromium" in p for p in _processes_of_the_run(run_env))
    os.kill(child.pid, signal.SIGKILL)
    child.communicate(timeout=60)
    assert _gone_soon(run_env) == ([], [])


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

    def interrupted(*args, **options):
        raise KeyboardInterrupt

    monkeypatch.setattr(odds, "answer", interrupted)
    assert cli.main(["odds"]) == cli.INTERRUPTED
    captured = capsys.readouterr()
    # the settings line comes first, then nothing but the one line of the interrupt
    assert captured.out.splitlines() == [
        "'Roulette': USD base unit 0.50, balance 100.00, goal 10.00, loss limit 50.00"]
    assert captured.err.split() == ["error:", "interrupted", "(Ctrl-C)"]


_STOPPED_BY = '''
import os, sys, time
from host import cli
from host import settings

def load_settings():   # the signal comes while the command works
    os.kill(os.getpid(), {signum})
    time.sleep(30)
    raise SystemExit("not stopped")

settings.load = load_settings
sys.exit(cli.main([{command!r}]))
'''


@pytest.mark.parametrize("signum,status,words", [
    (signal.SIGTERM, cli.TERMINATED, "terminated (SIGTERM)"),
    (signal.SIGHUP, cli.HUNG_UP, "hung up (SIGHUP: the terminal was closed)"),
], ids=["sigterm", "sighup"])
@pytest.mark.parametrize("command", ["percentage", "optimal", "odds", "map", "history"])
def test_a_kill_or_a_hang_up_ends_any_command_with_one_line(env, command, signum, status,
                                                            words):
    done = run_python(_STOPPED_BY.format(signum=int(signum), command=command), env=env)
    assert done.returncode == status, done.stderr
    assert _one_error_line(done.stderr.encode()) == f"error: {words}"


def test_a_hang_up_under_nohup_is_left_ignored(env):
    code = '''
import signal, sys
from host import cli
from host import settings

signal.signal(signal.SIGHUP, signal.SIG_IGN)   # as nohup leaves it


def load_settings():
    sys.exit(signal.getsignal(signal.SIGHUP) is signal.SIG_IGN)

settings.load = load_settings
cli.main(["odds"])
'''
    done = run_python(code, env=env)
    assert done.returncode == 1, done.stderr
