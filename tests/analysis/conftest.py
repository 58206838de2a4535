"""Fixtures of the offline analysis tests: the module (with a small fake host
when the real one is absent) and scripted stand-ins for what it calls."""
import pathlib
import random
import sys
import types

import pytest

try:
    import Borvane  # noqa: F401
except ImportError:
    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "fakehost"))

import Tessaro  # noqa: E402

from analysis.fakes import ScriptedRandom  # noqa: E402


@pytest.fixture
def tessaro():
    return Tessaro


@pytest.fixture
def scripted(monkeypatch):
    """scripted(draws) rebinds Tessaro.random to a ScriptedRandom."""
    def make(draws):
        fake = ScriptedRandom(draws)
        monkeypatch.setattr(Tessaro, "random", fake)
        return fake
    return make


@pytest.fixture
def stock_random():
    """The standard generator, its state restored after the test."""
    state = random.getstate()
    yield random
    random.setstate(state)


@pytest.fixture
def literal_random(monkeypatch):
    """Tessaro.random rebound to a plain object delegating to the standard
    generator: the same draws, but taken call for call."""
    proxy = types.SimpleNamespace(randint=lambda a, b: random.randint(a, b))
    monkeypatch.setattr(Tessaro, "random", proxy)
    return proxy
