"""Fixtures of the packaging tests: the release build of this checkout (the
source archive and the repaired wheel, as scripts/release makes them), and
fresh virtual environments that hold only the wheel and the dependencies it
declares (at the newest releases, or pinned to the declared lower bounds), or
only the source archive built by pip."""
import sys

import pytest

from wheelenv import ROOT, Sdist, Wheel, clean_env, install_sdist_venv, make_venv, run


@pytest.fixture(scope="session")
def release(tmp_path_factory):
    """scripts/release run into a folder of its own, with this interpreter's
    venv as the build venv; the analysis and odds tests of the repaired wheel
    are left to the suite's own run."""
    out = tmp_path_factory.mktemp("dist")
    done = run([ROOT / "scripts" / "release", "--out", out, "--allow-dirty", "--no-check"],
               env=clean_env(PYTHON=sys.executable))
    (sdist,) = out.glob("*.tar.gz")
    (wheel,) = out.glob("*.whl")
    return {"wheel": Wheel(wheel), "sdist": Sdist(sdist), "output": done.stdout}


@pytest.fixture(scope="session")
def wheel(release):
    """The repaired wheel of the release build."""
    return release["wheel"]


@pytest.fixture(scope="session")
def sdist(release):
    return release["sdist"]


@pytest.fixture(scope="session")
def newest_venv(tmp_path_factory, wheel):
    """A new venv with the wheel and the newest releases of its dependencies."""
    return make_venv(tmp_path_factory.mktemp("newest") / "venv", wheel)


@pytest.fixture(scope="session")
def lowest_venv(tmp_path_factory, wheel):
    """A new venv with the wheel and each dependency at its declared lower bound."""
    pins = [f"{name}=={bound}" for name, bound, _ in wheel.requirements() if bound]
    return make_venv(tmp_path_factory.mktemp("lowest") / "venv", wheel, pins)


@pytest.fixture(scope="session")
def sdist_venv(tmp_path_factory, sdist):
    """A new venv where pip built the source archive itself (with the system's
    compiler), and the newest releases of the dependencies."""
    return install_sdist_venv(tmp_path_factory.mktemp("from-sdist") / "venv", sdist)


@pytest.fixture(scope="session")
def odds_only_venv(tmp_path_factory, wheel):
    """A new venv with the wheel alone, none of its dependencies: what a host
    that wants only the odds needs."""
    return make_venv(tmp_path_factory.mktemp("odds-only") / "venv", wheel, no_deps=True)
