"""Fixtures of the odds tests: the odds module (the strategy module's
fixture is the suite's own)."""
import pytest


@pytest.fixture(scope="session")
def odds():
    import tessaro_odds

    return tessaro_odds

