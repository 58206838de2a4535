"""The host reads the live rules from the rules table the modules play by
(`tessaro_odds.rules()`): the wheel, the sections, their payouts, the first
stake and the tables' click points each have their one definition there."""

import os
import pathlib
import re
import subprocess
import sys

import pytest

from host.table import simtable

REPO = pathlib.Path(__file__).resolve().parents[2]
HOST = REPO / "host"

#: Ways a host module could load a module's sources instead of importing it.
BY_PATH = re.compile(r"spec_from_file_location|SourceFileLoader|ExtensionFileLoader"
                     r"|\.hpp\b|\bengine/|\bbuild/dev\b")
#: The wheel order retyped, in Python or in the page's script.
WHEEL = re.compile(r"0,\s*32,\s*15,\s*19\b")


def _sources():
    return sorted(p for p in HOST.rglob("*") if p.suffix in (".py", ".js"))


@pytest.mark.parametrize("pattern", [BY_PATH, WHEEL], ids=["sources by path", "wheel order"])
def test_host_neither_loads_sources_nor_retypes_the_wheel(pattern):
    found = [f"{p.relative_to(REPO)}:{n}" for p in _sources()
             for n, line in enumerate(p.read_text().splitlines(), 1) if pattern.search(line)]
    assert not found, found


def _with_rules(change, expression):
    """What `expression` gives in a fresh host whose rules table has had
    `change` made to it."""
    script = "\n".join([
        "import types, tessaro_odds",
        "_real = tessaro_odds.rules",
        "def _rules():",
        "    r = _real()",
        f"    {change}",
        "    return r",
        "tessaro_odds.rules = _rules",
        "from host.table import simtable",
        "from host.table.page import layout",
        "from host.commands import play_summary",
        f"print(repr({expression}))"])
    out = subprocess.run([sys.executable, "-c", script], cwd=REPO, capture_output=True,
                         text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    return out.stdout.strip()


_TESSARO = "types.SimpleNamespace(fibo=lambda n: 1)"


@pytest.mark.parametrize("change,expression,expected", [
    ("r['wheel'].reverse()", "simtable.WHEEL_ORDER[:3]", "(26, 3, 35)"),
    ("r['wheel'].reverse()", "layout.page_layout('Roulette', 'USD', (1366, 768))['wheel'][:3]",
     "[26, 3, 35]"),
    ("r['first_stake_chips'] = 7", f"play_summary.next_bet({_TESSARO}, [], 2)[0]", "14"),
    ("r['payouts']['tier'][5] = 20", "simtable.call_bet_return('tier', 5)", "20"),
    ("r['sections']['tier']['chips'] = 7", "simtable.CHIPS_PER_CLICK['tier']", "7"),
    ("r['sections']['tier']['numbers'].remove(33)", "33 in simtable.SECTION_NUMBERS['tier']",
     "False"),
    ("r['reference_screen'] = (1920, 1080)", "simtable.REFERENCE_SCREEN", "(1920, 1080)"),
    ("r['tables']['Roulette'] = dict(r['tables']['Roulette'], tier=(1000, 600))",
     "(simtable.SPOTS[simtable.table_group('Roulette')]['tier'], simtable.table_group('Roulette'))",
     "((1000, 600), 2)"),
])
def test_the_host_follows_the_rules_table(change, expression, expected):
    assert _with_rules(change, expression) == expected


def test_a_missing_odds_module_is_one_error_line():
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [str(REPO)] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]))
    script = "import sys; sys.modules['tessaro_odds'] = None; from host import cli"
    out = subprocess.run([sys.executable, "-c", script], cwd=REPO, capture_output=True,
                         text=True, timeout=60, env=env)
    assert out.returncode == 1
    assert out.stderr.startswith("error: the odds module tessaro_odds cannot be imported")
    assert len(out.stderr.splitlines()) == 1, out.stderr


@pytest.mark.parametrize("section", list(simtable.CALL_BETS))
def test_the_tables_call_bets_lay_the_rules_sections(section):
    """The positions the table lays chips on cover the section's numbers with
    its chips, and pay what the rules pay: a position of n numbers returns
    36 / n chips a chip (straight, split, trio, corner)."""
    positions = simtable.CALL_BETS[section]
    assert {n for numbers, _ in positions for n in numbers} == simtable.SECTION_NUMBERS[section]
    assert sum(chips for _, chips in positions) == simtable.CHIPS_PER_CLICK[section]
    for number in range(37):
        laid = sum(chips * 36 // len(numbers) for numbers, chips in positions if number in numbers)
        assert laid == simtable.call_bet_return(section, number), number
