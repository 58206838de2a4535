"""The README's walk through the host's commands, run as written: every line
a block shows is what the command prints, in that order ("..." stands for
lines left out). Commands whose output depends on the machine or on earlier
runs (`scripts/play`, `history`, the sweep's files) are left to their own
tests."""

import re
import shlex
from pathlib import Path

import pytest

from host import cli

README = Path(__file__).resolve().parents[2] / "README.md"

#: The commands whose output is the same on every machine and every run.
REPEATABLE = {"odds", "optimal", "map", "sessions"}


def _blocks():
    text = README.read_text()
    found = []
    for m in re.finditer(r"```text\n\$ python -m host (\S+)([^\n]*)\n(.*?)```", text, re.S):
        command, rest, shown = m.group(1), m.group(2), m.group(3)
        if command in REPEATABLE and "\n$ " not in shown:
            line = text[: m.start()].count("\n") + 1
            found.append(pytest.param([command, *shlex.split(rest)], shown.splitlines(),
                                      id=f"README.md:{line}:{command}"))
    return found


BLOCKS = _blocks()


def test_the_walk_shows_every_repeatable_command():
    assert {p.values[0][0] for p in BLOCKS} == REPEATABLE


@pytest.mark.parametrize("argv, shown", BLOCKS)
def test_each_command_prints_what_the_readme_shows(argv, shown, capsys, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)                      # any picture it draws lands here
    assert cli.main(argv) == 0
    printed = [line.rstrip() for line in capsys.readouterr().out.splitlines()]
    at = 0
    for run in _runs_of(shown):
        # each run of lines between two "..." is printed as it stands, the
        # runs in their order
        while at + len(run) <= len(printed) and printed[at:at + len(run)] != run:
            at += 1
        assert at + len(run) <= len(printed), (
            f"{' '.join(argv)}: these lines are not printed as the README shows them:\n"
            + "\n".join(run))
        at += len(run)


def _runs_of(shown):
    runs, run = [], []
    for line in shown:
        if line.strip() == "...":
            runs, run = runs + [run] if run else runs, []
        else:
            run.append(line.rstrip())
    return runs + [run] if run else runs
