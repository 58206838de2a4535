"""tessaro_odds.rules(): the rules table the modules play by, checked
against facts stated here independently of it: the single-zero wheel, the
racetrack's three bets as the chips they place, and the click points of the
tables on the reference screen."""
import pytest

import tessaro_odds

#: The single-zero wheel's pockets clockwise from the zero.
WHEEL = [0, 32, 15, 19, 4, 21, 2, 25, 17, 34, 6, 27, 13, 36, 11, 30, 8, 23, 10, 5, 24, 16, 33, 1, 20, 14, 31, 9,
         22, 18, 29, 7, 28, 12, 35, 3, 26]

#: The racetrack bets as their chips, each chip the numbers it covers.
BETS = {
    "tier": [(5, 8), (10, 11), (13, 16), (23, 24), (27, 30), (33, 36)],
    "orphelins": [(1,), (6, 9), (14, 17), (17, 20), (31, 34)],
    "voisins": [(0, 2, 3), (0, 2, 3), (4, 7), (12, 15), (18, 21), (19, 22), (25, 26, 28, 29),
                (25, 26, 28, 29), (32, 35)],
}


@pytest.fixture(scope="module")
def rules():
    return tessaro_odds.rules()


def pockets(first, last):
    """The pockets from `first` clockwise to `last`."""
    at = WHEEL.index(first)
    run = []
    while not run or run[-1] != last:
        run.append(WHEEL[at % len(WHEEL)])
        at += 1
    return run


def test_the_wheel_is_the_single_zero_wheel(rules):
    assert rules["wheel"] == WHEEL


@pytest.mark.parametrize("section, runs", [
    ("tier", [(27, 33)]),
    ("orphelins", [(17, 6), (1, 9)]),
    ("voisins", [(22, 25)]),
])
def test_sections_are_runs_of_the_wheel(rules, section, runs):
    numbers = rules["sections"][section]["numbers"]
    assert sorted(numbers) == sorted(n for a, b in runs for n in pockets(a, b))
    assert len(numbers) == len(set(numbers))


def test_sections_split_the_wheel(rules):
    numbers = [n for s in rules["sections"].values() for n in s["numbers"]]
    assert sorted(numbers) == list(range(37))
    assert [len(s["numbers"]) for s in rules["sections"].values()] == [12, 8, 17]


@pytest.mark.parametrize("section", list(BETS))
def test_chips_and_payouts_are_the_bets_chips(rules, section):
    chips = BETS[section]
    assert rules["sections"][section]["chips"] == len(chips)
    assert {n for chip in chips for n in chip} == set(rules["sections"][section]["numbers"])
    # a chip on k numbers returns 36 / k times itself on each of them
    expected = [sum(36 // len(chip) for chip in chips if n in chip) for n in range(37)]
    assert rules["payouts"][section] == expected


@pytest.mark.parametrize("section", list(BETS))
def test_positions_and_split_factor_give_the_payouts(rules, section):
    own = {n: p["factor"] * p["chips"] for p in rules["positions"][section] for n in p["numbers"]}
    numbers = rules["sections"][section]["numbers"]
    assert [own.get(n, rules["split_factor"]) if n in numbers else 0 for n in range(37)] == \
        rules["payouts"][section]


def test_stakes_chips(rules):
    # the first stake is a voisins bet; the table limit divides by the tier's positions
    assert rules["first_stake_chips"] == len(BETS["voisins"]) == 9
    assert rules["table_limit_positions"] == len(BETS["tier"]) == 6


def test_tables_click_points_lie_on_the_reference_screen(rules):
    width, height = rules["reference_screen"]
    assert (width, height) == (1366, 768)
    assert rules["instant_table"] in rules["tables"]
    for name, points in rules["tables"].items():
        sections = [points[s] for s in ("tier", "orphelins", "voisins")]
        assert len(set(sections)) == 3, name
        for x, y in sections + ([points["other"]] if points["other"] else []):
            assert 0 <= x < width and 0 <= y < height, name


def test_each_call_makes_a_new_mapping(rules):
    fresh = tessaro_odds.rules()
    fresh["sections"]["tier"]["numbers"].clear()
    fresh["tables"].clear()
    assert tessaro_odds.rules() == rules != fresh
