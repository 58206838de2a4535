"""The strategy's PyInstaller hook at freeze time: with the host's modules
on the freeze's search path it names them as hidden imports; without them
it stops the freeze with one error line that says what is missing, the very
sentence the strategy's load adds to its error then."""
import importlib.util
import json
import os
import pathlib
import subprocess
import sys

import pytest

from wheelenv import ROOT, clean_env

HOOK = ROOT / "_tessaro_pyinstaller" / "hook-Tessaro.py"

# The hook run as PyInstaller runs it, the freeze's search path on sys.path.
FREEZE = """
import json, runpy, sys
sys.path[:0] = sys.argv[1:]
print(json.dumps(runpy.run_path({hook!r})["hiddenimports"][:3]))
"""
# The strategy's load with the same modules at hand.
LOAD = """
import sys
sys.path[:0] = sys.argv[1:]
try:
    import Tessaro
except ImportError as e:
    print(e.__notes__[-1])
"""


def child(code, *path, env=None):
    return subprocess.run([sys.executable, "-I", "-c", code, *map(str, path)],
                          env=clean_env() if env is None else env,
                          capture_output=True, text=True, timeout=60)


@pytest.fixture
def host_folder(tmp_path):
    """A folder that holds the named host modules, empty ones."""
    def make(*names):
        for name in names:
            (tmp_path / f"{name}.py").write_text("")
        return tmp_path
    return make


@pytest.mark.parametrize("present, missing", [
    ((), "none is on sys.path"),
    (("Borvane", "Quorlin"), "Vostrel is not on sys.path"),
    (("Quorlin",), "Borvane and Vostrel are not on sys.path"),
])
def test_freeze_without_the_hosts_modules_stops_with_the_loads_sentence(host_folder, present, missing):
    folder = host_folder(*present)
    frozen = child(FREEZE.format(hook=str(HOOK)), folder)
    sentence = f"The host application provides Borvane, Quorlin and Vostrel, and {missing}"
    assert frozen.returncode == 1
    assert frozen.stdout == ""
    assert frozen.stderr.splitlines() == [f"error: {sentence} (give the freeze the host's folder with --paths)"]
    built = pathlib.Path(importlib.util.find_spec("Tessaro").origin).parent
    # the module this suite runs against, in this process's environment: a
    # sanitizer build needs the runtimes this process was started with
    loaded = child(LOAD, built, folder, *(p for p in sys.path if "site-packages" in p),
                   env=dict(os.environ))
    assert loaded.stdout.strip() == sentence, loaded.stderr


def test_freeze_with_the_hosts_modules_names_them(host_folder):
    frozen = child(FREEZE.format(hook=str(HOOK)), host_folder("Borvane", "Quorlin", "Vostrel"))
    assert frozen.returncode == 0, frozen.stderr
    assert json.loads(frozen.stdout) == ["Borvane", "Quorlin", "Vostrel"]
