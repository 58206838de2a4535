"""Repeated calls of the analysis callables, on success and on error, keep
the number of allocated blocks flat."""
import random
import types

import pytest

from support import leak_measures

pytestmark = pytest.mark.parametrize("growth", leak_measures())


def search_host(candidates):
    return types.SimpleNamespace(get_base_units=lambda *a: candidates)


CASES = {
    "simulator native": lambda t: t.Tessaro_Simulator(0.5, 100, 10, 50),
    "simulator values": lambda t: t.Tessaro_Simulator(3e5, 1e13, 5e6, 1e13),
    "simulator error": lambda t: t.Tessaro_Simulator(1, 100, 10, "50"),
    "simulator binding": lambda t: t.Tessaro_Simulator(1, 100, 10, base_unit=2),
    "percentage native": lambda t: t.Tessaro_Percentage(1, 100, 10, 50, None, True),
    "percentage error": lambda t: t.Tessaro_Percentage(None, 100, 10, 50, None, True),
    "search": lambda t: t.Tessaro_Optimal_Base_Unit("c", "t", "EUR", 100, 10, 50, "u"),
    "search empty": lambda t: t.Tessaro_Optimal_Base_Unit("c", "t", "EUR", 100, 10, 50, "u"),
    "search set": lambda t: t.Tessaro_Optimal_Base_Unit("c", "t", "EUR", 100, 10, 50, "u"),
}
HOSTS = {"search": (1, 200), "search empty": (), "search set": {200}}


@pytest.mark.parametrize("case", CASES.keys())
def test_no_growth(tessaro, stock_random, monkeypatch, growth, case):
    monkeypatch.setattr(tessaro, "Borvane", search_host(HOSTS.get(case, ())))
    call = CASES[case]

    def once():
        try:
            call(tessaro)
        except (TypeError, ValueError):
            pass
    random.seed(1)
    assert growth(once, repeat=300, warmup=20) < 50


def test_literal_path_no_growth(tessaro, scripted, growth):
    fake = scripted([])

    def once():
        fake.draws[:] = [5, 0, 0, 1] * 10
        fake.calls.clear()
        tessaro.Tessaro_Simulator(1, 100, 10, 50)
    assert growth(once, repeat=300, warmup=20) < 50
