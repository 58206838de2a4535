"""The odds module is one file for the stable ABI of CPython 3.12: named for
it, the very file loads in each CPython here with no warning and answers
there as it does here, its errors keeping their traceback entry."""
import os
import pathlib
import shutil
import subprocess
import sys
import textwrap

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent

# What the file is asked in each interpreter: the answers' reprs, and the
# last traceback entry of a refused call.
PROBE = textwrap.dedent("""
    import traceback, warnings
    warnings.simplefilter("error")
    import tessaro_odds
    print(repr(tessaro_odds.run(0.1, 100, 10, 50)))
    print(repr(tessaro_odds.live("Roulette", 1, 100, 10, 50, 1000)))
    print(repr(tessaro_odds.optimal_base_unit([0.5, 1, 20], 100, 10, 50)))
    import decimal, fractions
    class Amount(float):
        pass
    for refused in (fractions.Fraction(1, 10), decimal.Decimal("0.1"), Amount(0.1)):
        try:
            tessaro_odds.run(refused, 100, 10, 50)
        except TypeError as error:
            entry = traceback.extract_tb(error.__traceback__)[-1]
            print(error, entry.filename, entry.name, entry.lineno > 0)
""")


def _version(python):
    done = subprocess.run([python, "-c", "import sys; print(sys.version_info[:2])"],
                          capture_output=True, text=True)
    return done.stdout.strip() if done.returncode == 0 else None


def _other_interpreters():
    """The CPythons from 3.12 on here besides this one (the project's venvs,
    then those on the path), one per version."""
    found = {str(sys.version_info[:2]): sys.executable}
    candidates = [ROOT / ".venv" / "bin" / "python", ROOT / ".venv-3.13" / "bin" / "python",
                  shutil.which("python3.12"), shutil.which("python3.13")]
    others = []
    for python in filter(None, map(str, filter(None, candidates))):
        version = pathlib.Path(python).exists() and _version(python)
        if version and version not in found and version >= "(3, 12)":
            found[version] = python
            others.append(pytest.param(python, id=version))
    return others


def _answers(python, folder):
    # This process's environment (a sanitizer build's runtimes included),
    # with the folder that holds the one file as the only path.
    env = dict(os.environ, PYTHONPATH=str(folder))
    done = subprocess.run([python, "-S", "-c", PROBE], capture_output=True, text=True, timeout=120,
                          cwd=folder, env=env)
    assert done.returncode == 0, done.stderr[-3000:]
    return done.stdout


def test_the_module_is_one_file_for_the_stable_abi(odds):
    assert pathlib.Path(odds.__file__).name == "tessaro_odds.abi3.so"


@pytest.mark.parametrize("python", _other_interpreters() or [pytest.param(None, marks=pytest.mark.skip(
    reason="no other CPython from 3.12 on here"))])
def test_the_same_file_answers_alike_in_another_interpreter(odds, tmp_path, python):
    shutil.copy(odds.__file__, tmp_path)
    here = _answers(sys.executable, tmp_path)
    for name in ("Fraction", "decimal.Decimal", "Amount"):
        assert f"not '{name}' odds/module.cpp tessaro_odds.run True" in here
    assert _answers(python, tmp_path) == here
