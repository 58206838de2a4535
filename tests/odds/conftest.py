"""Fixtures of the odds tests: the odds module, and the strategy module
for the rules' building blocks and its simulator."""
import pathlib
import sys

import pytest

TESTS = pathlib.Path(__file__).resolve().parent.parent


@pytest.fixture(scope="session")
def odds():
    import tessaro_odds

    return tessaro_odds


@pytest.fixture(scope="session")
def tessaro():
    """The strategy module, with the stand-in host (or the analysis suite's
    small fake host) importable."""
    try:
        import Borvane  # noqa: F401
    except ImportError:
        sys.path.insert(0, str(TESTS / "analysis" / "fakehost"))
    import Tessaro

    return Tessaro
