"""Chip plans, chip selection and the table's money settings."""

import functools

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import Borvane
from host.table import simtable


def _cents(plan):
    return sum(round(chip * 100) * count for chip, count in plan.items())


@functools.cache
def _fewest_table(currency, top):
    """Fewest chips for every multiple of the smallest chip up to ``top`` of
    them, by plain dynamic programming over the whole chip set."""
    chips = simtable.CURRENCIES[currency].chips
    steps = [c // chips[0] for c in chips]
    best = [0] + [None] * top
    for a in range(1, top + 1):
        options = [best[a - s] for s in steps if s <= a and best[a - s] is not None]
        best[a] = min(options) + 1 if options else None
    return best


@pytest.mark.parametrize("currency,unit,plan", [
    ("USD", 0.5, {0.5: 1}),
    ("USD", 1.5, {1: 1, 0.5: 1}),
    ("USD", 0.3, {0.2: 1, 0.1: 1}),
    ("USD", 4.5, {2: 2, 0.5: 1}),
    ("EUR", 17, {10: 1, 5: 1, 2: 1}),
    ("USD", 3000, {500: 6}),
    ("JPY", 80, {50: 1, 10: 3}),
    ("BRL", 7.5, {5: 1, 2.5: 1}),
])
def test_plan_is_exact_and_small(names, currency, unit, plan):
    assert Borvane.find_best_combination(*names, currency, unit, 1) == plan


@pytest.mark.parametrize("currency,unit", [
    ("USD", 0.05), ("USD", 0.15), ("USD", 1.234), ("USD", 0), ("USD", -1),
    ("JPY", 15), ("INR", 5), ("BRL", 0.2),
])
def test_impossible_unit_is_a_clear_error(names, currency, unit):
    with pytest.raises(ValueError) as err:
        Borvane.find_best_combination(*names, currency, unit, 1)
    message = str(err.value)
    assert repr(unit) in message and currency in message
    assert ", ".join(str(c) for c in simtable.chip_set(currency)) in message


@settings(max_examples=100, deadline=None)
@given(currency=st.sampled_from(sorted(simtable.CURRENCIES)),
       amount=st.integers(min_value=1, max_value=3000))
def test_plan_uses_the_fewest_chips(currency, amount):
    chips = simtable.CURRENCIES[currency].chips
    unit_cents = amount * chips[0]
    unit = simtable.from_cents(unit_cents)
    plan = simtable.chip_plan(currency, unit)
    assert _cents(plan) == unit_cents
    assert set(plan) <= set(simtable.chip_set(currency))
    assert all(isinstance(n, int) and n > 0 for n in plan.values())
    assert sum(plan.values()) == _fewest_table(currency, 3000)[amount]


def test_plan_for_a_large_unit_is_largest_chips_plus_a_rest():
    plan = simtable.chip_plan("USD", 1_000_000.3)
    assert plan == {500: 2000, 0.2: 1, 0.1: 1}


@pytest.mark.parametrize("chip", [0.3, 3, 1000, "1", None])
def test_selecting_a_chip_outside_the_set_is_an_error(active, names, chip):
    with pytest.raises(ValueError, match="not a chip of the USD set"):
        Borvane.click_at_base_unit(*names, "USD", chip, 100, 100, 1)
    assert active.selected_chip is None


def test_selecting_a_chip_of_another_currency_is_an_error(active, names):
    with pytest.raises(ValueError, match="plays in USD"):
        Borvane.click_at_base_unit(*names, "EUR", 1, 100, 100, 1)


def test_selected_chip_is_what_the_next_click_puts_down(active, names):
    assert Borvane.can_I_bet(*names)
    for chip in (0.1, 25):
        Borvane.click_at_base_unit(*names, "usd", chip, 100, 100, 1)
        active.click(1082, 666)
    assert [b["chip"] for b in active.ledger[1].bets if b["numbers"] == (5, 8)] == [10, 2500]


def test_base_units_and_maximum(names):
    assert Borvane.get_base_units(*names, "USD") == [0.1, 0.2, 0.5, 1, 2, 5]
    assert Borvane.get_base_units(*names, "JPY") == [10, 20, 50, 100, 500, 1000]
    maximum = Borvane.max_bets(*names)[0]
    assert maximum == simtable.TABLE_MAXIMUM["Roulette"]
    with pytest.raises(ValueError, match="unknown currency"):
        Borvane.get_base_units(*names, "XYZ")


@pytest.mark.parametrize("seconds,text", [
    (0, "00:00:00"), (59, "00:00:59"), (125, "00:02:05"), (3600, "01:00:00"),
    (86399, "23:59:59"), (360000, "100:00:00"),
])
def test_format_time(seconds, text):
    assert Borvane.format_time(seconds) == text
