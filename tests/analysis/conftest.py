"""Fixtures of the offline analysis tests: the module and scripted stand-ins
for what it calls."""
import random
import types

import pytest

import Tessaro

from analysis.fakes import ScriptedRandom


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
