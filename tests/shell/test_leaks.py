"""No reference is leaked by the shell's binding or by the betting core and
the section click, on their success and error paths."""

import pytest

import Tessaro
from support import leak_measures, raises

pytestmark = pytest.mark.parametrize("growth", leak_measures())


class Host:
    class mouse_controller:
        position = None

    @staticmethod
    def click_at(x, y):
        pass


class Screen:
    @staticmethod
    def size():
        return (683, 384)


@pytest.fixture
def scripted(monkeypatch):
    monkeypatch.setattr(Tessaro, "Borvane", Host)
    monkeypatch.setattr(Tessaro, "pyautogui", Screen)


ACTIONS = {
    "fibo small": lambda: Tessaro.fibo(30),
    "fibo big": lambda: Tessaro.fibo(150),
    "fibo float": lambda: Tessaro.fibo(2.0),
    "fibo none": lambda: Tessaro.fibo(-1),
    "fibo bool": lambda: Tessaro.fibo(True),
    "fibo bad": raises(TypeError, Tessaro.fibo, "3"),
    "fibo range error": raises(TypeError, Tessaro.fibo, 3.0),
    "sections int": lambda: Tessaro.get_section_and_bet_amount(24, 0.1, 3),
    "sections keywords": lambda: Tessaro.get_section_and_bet_amount(result=0.0, base_unit=2, counter=5),
    "sections odd result": lambda: Tessaro.get_section_and_bet_amount("5", 1),
    "sections bad counter": raises(TypeError, Tessaro.get_section_and_bet_amount, 24, 1, 0),
    "binding count": raises(TypeError, Tessaro.get_section_and_bet_amount, 1),
    "binding missing": raises(TypeError, Tessaro.Tessaro_Simulator, 1, goal=3),
    "binding multiple": raises(TypeError, Tessaro.Tessaro_Simulator, 1, 2, 3, 4, goal=3),
    "binding unexpected": raises(TypeError, Tessaro.get_section_and_bet_amount, 1, 2, bogus=3),
    "click": lambda: Tessaro.click_on_section("c", "Roulette", "tier"),
    "click error": lambda: Tessaro.click_on_section("c", "StakeUs Roulette", "x"),
    "click unsupported": raises(ValueError, Tessaro.click_on_section, "c", "Nope", "tier"),
}


@pytest.mark.parametrize("name", list(ACTIONS))
def test_no_growth(scripted, growth, name):
    assert growth(ACTIONS[name]) < 100


def test_no_growth_on_a_missing_name(scripted, monkeypatch, growth):
    monkeypatch.delattr(Tessaro, "fibo")
    assert growth(raises(NameError, Tessaro.get_section_and_bet_amount, 1, 1)) < 100
