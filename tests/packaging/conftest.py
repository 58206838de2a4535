"""Fixtures of the packaging tests: the wheel built from this checkout, and
fresh virtual environments that hold only that wheel and the dependencies it
declares (at the newest releases, or pinned to the declared lower bounds)."""
import sys

import pytest

from wheelenv import ROOT, Wheel, clean_env, make_venv, run


@pytest.fixture(scope="session")
def wheel(tmp_path_factory):
    """The wheel of this checkout, built as a user builds it (CMake reuses the
    build folder of the last `pip install .`)."""
    out = tmp_path_factory.mktemp("wheel")
    run([sys.executable, "-m", "pip", "wheel", "-q", "--no-deps", "--no-build-isolation",
         "--disable-pip-version-check", "-w", out, ROOT], env=clean_env())
    (path,) = out.glob("*.whl")
    return Wheel(path)


@pytest.fixture(scope="session")
def newest_venv(tmp_path_factory, wheel):
    """A new venv with the wheel and the newest releases of its dependencies."""
    return make_venv(tmp_path_factory.mktemp("newest") / "venv", wheel)


@pytest.fixture(scope="session")
def lowest_venv(tmp_path_factory, wheel):
    """A new venv with the wheel and each dependency at its declared lower bound."""
    pins = [f"{name}=={bound}" for name, bound, _ in wheel.requirements() if bound]
    return make_venv(tmp_path_factory.mktemp("lowest") / "venv", wheel, pins)
