"""A host frozen with PyInstaller in one-file mode, from a venv that holds
the repaired wheel and PyInstaller, with no hidden-import option: the
strategy's hook alone brings in what the strategy imports from C. The freeze
runs without a display (pynput's backend must still come in); the frozen
program runs on a private virtual screen."""
import json

import pytest

from host.screen.xscreen import VirtualScreen
from wheelenv import HERE, HOST, ROOT, SERVICES, clean_env, make_venv, run

pytestmark = pytest.mark.slow

ENTRY = HERE / "frozen_host.py"


def without_display():
    """This environment with no display to connect to: hooks that import
    pynput to find its backend fail in it."""
    return {k: v for k, v in clean_env().items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY")}


@pytest.fixture(scope="module")
def freeze_venv(tmp_path_factory, wheels):
    venv = make_venv(tmp_path_factory.mktemp("freeze") / "venv", wheels)
    run([venv.python, "-m", "pip", "install", "-q", "--disable-pip-version-check", "pyinstaller"],
        env=clean_env())
    return venv


@pytest.fixture(scope="module")
def frozen(tmp_path_factory, freeze_venv):
    """The one-file program. The host's folders are on the freeze's search
    path (the services and the package behind them) and its page is bundled
    as data, as a host's own freeze has them."""
    folder = tmp_path_factory.mktemp("frozen")
    run([freeze_venv.python, "-m", "PyInstaller", "--onefile", "--noconfirm", "--log-level", "WARN",
         "--name", "frozen_host", "--distpath", folder / "dist", "--workpath", folder / "work",
         "--specpath", folder, "--paths", ROOT, "--paths", SERVICES,
         "--add-data", f"{HOST / 'index.html'}:.", ENTRY],
        env=without_display(), cwd=folder)
    return folder / "dist" / "frozen_host"


@pytest.fixture(scope="module")
def screen():
    with VirtualScreen() as virtual:
        yield virtual.display


def answer(command, display, cwd, **extra):
    out = run(command, env=clean_env(DISPLAY=display, **extra), cwd=cwd)
    return json.loads(out.stdout.strip().splitlines()[-1])


@pytest.fixture(scope="module")
def frozen_runs(frozen, screen, tmp_path_factory):
    """Two runs of the frozen program, each from an empty folder."""
    return [answer([frozen], screen, tmp_path_factory.mktemp("run")) for _ in range(2)]


@pytest.fixture(scope="module")
def unfrozen(freeze_venv, screen, tmp_path_factory):
    """The same script run by the venv's interpreter, the host's folders on
    the path."""
    return answer([freeze_venv.python, ENTRY], screen, tmp_path_factory.mktemp("unfrozen"),
                  PYTHONPATH=f"{SERVICES}:{ROOT}")


def test_frozen_program_loads_the_strategy_with_the_hosts_services_and_pynputs_backend(frozen_runs):
    for result in frozen_runs:
        assert result["loaded"] == "Tessaro"
        assert result["services"] == ["Borvane", "Quorlin", "Vostrel"]
        assert result["pointer"] == "pynput.mouse._xorg"


def test_installer_patches_the_bundled_page_in_the_unpack_folder_once_per_run(frozen_runs, frozen):
    folders = {result["page"]["folder"] for result in frozen_runs}
    assert len(folders) == 2, "each one-file run unpacks afresh"
    for result in frozen_runs:
        assert result["installer_page"] == result["page"]["path"]
        assert result["page"]["options"] == 1
    assert '<option value="Tessaro">' not in (HOST / "index.html").read_text()
    assert not (frozen.parent / "index.html").exists()


@pytest.mark.parametrize("key", ["percentage", "odds"])
def test_frozen_analysis_answers_as_unfrozen(frozen_runs, unfrozen, key):
    assert unfrozen["page"] is None
    assert [result[key] for result in frozen_runs] == [unfrozen[key]] * 2


def test_freeze_without_the_hosts_folder_fails_at_build_time(freeze_venv, tmp_path):
    """Without --paths to the host's services the freeze stops, with the
    sentence the load would add at start, and makes no program."""
    done = run([freeze_venv.python, "-m", "PyInstaller", "--onefile", "--noconfirm", "--log-level", "WARN",
                "--name", "frozen_host", "--distpath", tmp_path / "dist", "--workpath", tmp_path / "work",
                "--specpath", tmp_path, "--paths", ROOT, ENTRY],
               env=without_display(), cwd=tmp_path, check=False)
    assert done.returncode != 0
    assert done.stderr.strip().splitlines()[-1] == (
        "error: The host application provides Borvane, Quorlin and Vostrel, and none is on sys.path"
        " (give the freeze the host's folder with --paths)")
    assert not (tmp_path / "dist" / "frozen_host").exists()
