"""Fixtures of the live-run tests: the Tessaro module with a scripted host
bound in its namespace."""
import pathlib
import sys

import pytest

HERE = pathlib.Path(__file__).resolve().parent
if str(HERE) not in sys.path:
    sys.path.insert(0, str(HERE))

from fakehost import scripted  # noqa: E402

@pytest.fixture
def scenario(tessaro, monkeypatch):
    """scenario(**scripts): a Scenario bound in Tessaro's namespace for the test."""

    def make(**scripts):
        s = scripted.Scenario(**scripts)
        s.install(monkeypatch, tessaro)
        return s

    return make


@pytest.fixture
def play(tessaro):
    """play(**overrides): Tessaro_Strategy with the default arguments, overridden."""

    def run(**overrides):
        return tessaro.Tessaro_Strategy(*scripted.arguments(**overrides))

    return run
