import os
import types

import pytest

import Borvane  # noqa: E402
import Quorlin  # noqa: E402
from host import cli  # noqa: E402
from host.commands import checks  # noqa: E402
from host.table import (
    clock,
    simtable,  # noqa: E402
)

T = ("Test Casino", "Roulette")


@pytest.fixture
def names():
    """The (casino, table) pair a strategy passes to every table service."""
    return T


@pytest.fixture
def vclock():
    return clock.VirtualClock()


@pytest.fixture
def table(vclock):
    """A seeded table on a virtual clock, active in Borvane, with records and
    reports kept in the test's own folder and no real clicks."""
    return simtable.SimTable("Roulette", seed=7, clock=vclock)


@pytest.fixture(autouse=True)
def host_settings(tmp_path, monkeypatch):
    for name in ("BORVANE_DB", "BORVANE_OUTBOX", "BORVANE_SMTP_HOST", "BORVANE_SMTP_PORT",
                 "BORVANE_SMTP_USER", "BORVANE_SMTP_PASSWORD", "QUORLIN_PNG",
                 "QUORLIN_HEADLESS", "QUORLIN_HOLD"):
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("XDG_DATA_HOME", str(tmp_path / "xdg"))
    Borvane.configure(reset=True, db_path=tmp_path / "records.sqlite3",
                      outbox=tmp_path / "outbox", click_real=False, speak=False)
    Quorlin.configure(reset=True, headless=True, out_dir=tmp_path / "graphs")
    Quorlin.windows.clear()
    yield
    Borvane.configure(reset=True)
    Quorlin.configure(reset=True)


@pytest.fixture
def active(table):
    Borvane.configure(table=table)
    return table


@pytest.fixture
def play_pass():
    return _play_pass


def _play_pass(section, unit, sleep, currency="USD", slow=0.0):
    """One pass of a player at the active table, the way the strategy plays:
    bet when betting is open, pause, then wait for the close and the next
    opening and read the number.  Returns (whether chips went down, the
    number read or None)."""
    placed = False
    if Borvane.can_I_bet(*T):
        for chip, count in Borvane.find_best_combination(*T, currency, unit, 1).items():
            Borvane.click_at_base_unit(*T, currency, chip, 0, 0, 1)
            x, y = simtable.SPOTS[Borvane.table().group][section]
            for _ in range(count):
                Borvane.click_at(float(x), float(y))
                sleep(0.01)
        placed = True
    sleep(1 + slow)
    if Borvane.bet_time_closed(*T) and Borvane.can_I_bet(*T):
        return placed, Borvane.result_check(*T, 1)
    return placed, None


@pytest.fixture
def play_command(monkeypatch, tmp_path, capsys):
    """`play` in this process on the tests' own screen, with its records,
    outbox and host page in the test's folder; returns (exit status, stdout
    lines, stderr lines)."""
    tessaro = pytest.importorskip("Tessaro")
    monkeypatch.setattr(tessaro, "time", tessaro.time)      # play rebinds it
    monkeypatch.setattr(checks, "private_screen", lambda: types.SimpleNamespace(
        display=os.environ["DISPLAY"], size=(1366, 768, 24)))

    def run(*options):
        code = cli.main(["play", "--db", str(tmp_path / "r.db"), "--outbox", str(tmp_path / "out"),
                         "--page-dir", str(tmp_path / "page"), *options])
        out, err = capsys.readouterr()
        return code, out.splitlines(), err.splitlines()
    return run
