"""get_section_and_bet_amount: the section of a number and its stake."""
from fractions import Fraction

import pytest

import Tessaro
from models import live as rules


def test_every_wheel_number_falls_in_the_section_of_the_rules_table():
    sections = {n: Tessaro.get_section_and_bet_amount(n, 1)[0] for n in range(37)}
    for section in rules.SECTIONS:
        assert {n for n, s in sections.items() if s == section} == set(rules.NUMBERS[section])


class Equal:
    """Equal to 24 only; counts comparisons."""
    def __init__(self):
        self.compared = []

    def __eq__(self, other):
        self.compared.append(other)
        return other == 24


@pytest.mark.parametrize("result, section", [
    (33.0, "tier"), (True, "orphelins"), (17.0, "orphelins"),
    (0, "voisins"), (37, "voisins"), (-1, "voisins"), ("5", "voisins"), (None, "voisins"),
    (2 ** 70, "voisins"), (24 + 2 ** 64, "voisins"),
])
def test_odd_results_use_python_equality(result, section):
    assert Tessaro.get_section_and_bet_amount(result, 1)[0] == section


def test_numbers_are_tested_in_order_and_stop_at_the_first_equal():
    probe = Equal()
    assert Tessaro.get_section_and_bet_amount(probe, 1)[0] == "tier"
    assert probe.compared == [33, 16, 24]


@pytest.mark.parametrize("base_unit, counter, stakes", [
    (1, 1, (6, 5, 9)),
    (0.1, 3, (1.2, 1.0, 1.8)),
    (0.25, 1, (1.5, 1.25, 2.25)),
    (1, 5, (30, 25, 45)),
    (2.5, 5, (75.0, 62.5, 112.5)),
    (0.1, 2, (0.6, 0.5, 0.9)),
    (Fraction(1, 3), 1, (2, Fraction(167, 100), 3)),
])
def test_stakes(base_unit, counter, stakes):
    got = tuple(Tessaro.get_section_and_bet_amount(n, base_unit, counter)[1] for n in (24, 1, 0))
    assert got == stakes
    assert [type(s) for s in got] == [type(round(s * base_unit, 2)) for s in (6, 5, 9)]


def test_stake_is_rounded_not_the_raw_product():
    raw = 2 * 6 * 0.1
    assert raw != 1.2
    assert Tessaro.get_section_and_bet_amount(24, 0.1, 3) == ("tier", 1.2)


def test_default_counter_is_one():
    assert Tessaro.get_section_and_bet_amount(0, 0.5) == Tessaro.get_section_and_bet_amount(0, 0.5, 1)
    assert Tessaro.get_section_and_bet_amount(0, 0.5, 2) == ("voisins", 4.5)


def test_result_is_a_new_tuple():
    first = Tessaro.get_section_and_bet_amount(24, 1)
    assert type(first) is tuple and first is not Tessaro.get_section_and_bet_amount(24, 1)


@pytest.mark.parametrize("base_unit, counter, message", [
    (1, 0, "unsupported operand type(s) for *: 'NoneType' and 'int'"),
    (1, -3, "unsupported operand type(s) for *: 'NoneType' and 'int'"),
    (1, 3.0, "'float' object cannot be interpreted as an integer"),
    (1, "2", "'<=' not supported between instances of 'str' and 'int'"),
    (None, 1, "unsupported operand type(s) for *: 'int' and 'NoneType'"),
    ("x", 1, "type str doesn't define __round__ method"),
])
def test_errors_are_the_interpreters_own(base_unit, counter, message):
    with pytest.raises(TypeError) as info:
        Tessaro.get_section_and_bet_amount(24, base_unit, counter)
    assert str(info.value) == message
