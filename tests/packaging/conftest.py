"""Fixtures of the packaging tests: the release build of this checkout (the
source archives and the repaired wheels of the strategy and of the odds, as
scripts/release makes them), and fresh virtual environments that hold only
the wheels and the dependencies they declare (at the newest releases, or
pinned to the declared lower bounds), or only the source archives built by
pip."""
import pytest

from wheelenv import install_sdist_venv, make_release, make_venv


@pytest.fixture(scope="session")
def release(tmp_path_factory):
    """The release: the strategy's archive and wheel, and the odds' own."""
    return make_release(tmp_path_factory.mktemp("dist"))


@pytest.fixture(scope="session")
def wheel(release):
    """The repaired wheel of the strategy and the installer."""
    return release["wheel"]


@pytest.fixture(scope="session")
def odds_wheel(release):
    """The repaired wheel of the odds, on the stable ABI."""
    return release["odds_wheel"]


@pytest.fixture(scope="session")
def wheels(wheel, odds_wheel):
    """Both wheels: what a host installs for the three modules."""
    return [wheel, odds_wheel]


@pytest.fixture(scope="session")
def sdist(release):
    return release["sdist"]


@pytest.fixture(scope="session")
def odds_sdist(release):
    return release["odds_sdist"]


@pytest.fixture(scope="session")
def newest_venv(tmp_path_factory, wheels):
    """A new venv with both wheels and the newest releases of their dependencies."""
    return make_venv(tmp_path_factory.mktemp("newest") / "venv", wheels)


@pytest.fixture(scope="session")
def lowest_venv(tmp_path_factory, wheel, wheels):
    """A new venv with both wheels and each dependency at its declared lower bound."""
    pins = [f"{name}=={bound}" for name, bound, _ in wheel.requirements() if bound]
    return make_venv(tmp_path_factory.mktemp("lowest") / "venv", wheels, pins)


@pytest.fixture(scope="session")
def sdist_venv(tmp_path_factory, sdist, odds_sdist):
    """A new venv where pip built both source archives itself (with the
    system's compiler), and the newest releases of the dependencies."""
    return install_sdist_venv(tmp_path_factory.mktemp("from-sdist") / "venv", [sdist, odds_sdist])


@pytest.fixture(scope="session")
def odds_only_venv(tmp_path_factory, odds_wheel):
    """A new venv with the odds' wheel alone: what a host that wants only the
    odds needs."""
    return make_venv(tmp_path_factory.mktemp("odds-only") / "venv", odds_wheel)
