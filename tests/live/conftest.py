"""Fixtures of the live-run tests: the Tessaro module with a scripted host
bound in its namespace.

When the host's own modules are not importable, the import-only stand-ins of
fakehost/modules let `import Tessaro` succeed; they go at the end of the path
so that a real host, when present, is the one imported.
"""
import pathlib
import sys

import pytest

HERE = pathlib.Path(__file__).resolve().parent
STANDINS = HERE / "fakehost" / "modules"
if str(HERE) not in sys.path:
    sys.path.insert(0, str(HERE))
if str(STANDINS) not in sys.path:
    sys.path.append(str(STANDINS))

from fakehost import scripted  # noqa: E402

@pytest.fixture(scope="session")
def tessaro():
    import Tessaro

    return Tessaro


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
