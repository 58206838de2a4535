"""Where the racetrack spots are, what a click puts down, and what it pays."""

import pytest

import Borvane
from host.table import simtable

SECTION_SPOTS = [
    ("Roulette", "tier", (1082, 666)),
    ("Roulette", "orphelins", (1157, 666)),
    ("Roulette", "voisins", (1216, 666)),
    ("Ruleta en Espanol", "voisins", (1216, 666)),
    ("Pragmatic Roulette Classic", "tier", (297, 582)),
    ("Pragmatic Roulette Classic", "orphelins", (213, 582)),
    ("Pragmatic Roulette Classic", "voisins", (151, 582)),
    ("StakeUs Roulette", "tier", (1250, 200)),
    ("Live88 Roulette 1", "orphelins", (1250, 335)),
    ("Live88 Roulette 1", "voisins", (1250, 517)),
]
SCREENS = [(1366, 768), (683, 384), (1920, 1080)]


@pytest.mark.parametrize("screen", SCREENS, ids=lambda s: f"{s[0]}x{s[1]}")
@pytest.mark.parametrize("name,section,point", SECTION_SPOTS)
def test_spot_is_hit_at_its_scaled_point_and_missed_just_outside(name, section, point, screen):
    t = simtable.SimTable(name)
    sx, sy = screen[0] / 1366, screen[1] / 768
    x, y = point[0] * sx, point[1] * sy
    assert t.spot_at(x, y, screen) == section
    assert t.spot_at(x + 19 * sx, y - 19 * sy, screen) == section
    assert t.spot_at(x + 21 * sx, y, screen) is None
    assert t.spot_at(x, y + 21 * sy, screen) is None


@pytest.mark.parametrize("name,point", [
    ("Roulette", (1276, 666)),                 # beside the racetrack
    ("Pragmatic Roulette Classic", (88, 582)),
    ("StakeUs Roulette", (1082, 666)),         # another layout's spot
    ("Roulette", (683, 384)),
])
def test_click_off_the_spots_places_nothing(name, point, vclock):
    t = simtable.SimTable(name, clock=vclock)
    t.start()
    vclock.advance(t.light_seconds)
    t.select_chip("USD", 1)
    assert t.click(*point) is None
    assert t.ledger == {}
    assert (t.missed, t.missed_at) == (1, {1: 1})      # a bet meant and not taken
    assert t.events_of("click")[-1].detail["section"] is None


@pytest.mark.parametrize("section,chips", [("tier", 6), ("orphelins", 5), ("voisins", 9)])
def test_a_click_puts_the_chip_on_every_position_of_the_call_bet(active, names, section, chips):
    assert Borvane.can_I_bet(*names)
    Borvane.click_at_base_unit(*names, "USD", 0.5, 0, 0, 1)
    Borvane.click_at(*map(float, simtable.SPOTS[1][section]))
    record = active.ledger[1]
    assert record.staked == 50 * chips
    covered = {n for bet in record.bets for n in bet["numbers"]}
    assert covered == SECTION_SETS[section]


# numbers of the three sections, as a player reads them off the racetrack
SECTION_SETS = {
    "tier": {27, 13, 36, 11, 30, 8, 23, 10, 5, 24, 16, 33},
    "orphelins": {1, 20, 14, 31, 9, 17, 34, 6},
    "voisins": {22, 18, 29, 7, 28, 12, 35, 3, 26, 0, 32, 15, 19, 4, 21, 2, 25},
}

# chips returned, stake included, per chip of the call bet
RETURNS = [
    ("tier", 5, 18), ("tier", 8, 18), ("tier", 24, 18), ("tier", 36, 18),
    ("tier", 0, 0), ("tier", 17, 0), ("tier", 1, 0),
    ("orphelins", 1, 36), ("orphelins", 17, 36), ("orphelins", 20, 18),
    ("orphelins", 14, 18), ("orphelins", 6, 18), ("orphelins", 34, 18),
    ("orphelins", 0, 0), ("orphelins", 5, 0),
    ("voisins", 0, 24), ("voisins", 2, 24), ("voisins", 3, 24),
    ("voisins", 25, 18), ("voisins", 29, 18), ("voisins", 4, 18), ("voisins", 35, 18),
    ("voisins", 22, 18), ("voisins", 1, 0), ("voisins", 33, 0),
]


@pytest.mark.parametrize("section,number,chips", RETURNS)
def test_call_bet_returns(section, number, chips):
    assert simtable.call_bet_return(section, number) == chips


@pytest.mark.parametrize("section", SECTION_SETS)
def test_a_section_wins_exactly_on_its_numbers(section):
    winners = {n for n in range(37) if simtable.call_bet_return(section, n)}
    assert winners == SECTION_SETS[section]


def test_table_pays_the_bet_of_a_spin_by_its_result(vclock, names):
    """Over a seeded session every spin's payout follows the layouts."""
    t = simtable.SimTable("Roulette", seed=5, clock=vclock)
    Borvane.configure(table=t)
    placed = {}
    for spin in range(1, 41):
        assert Borvane.can_I_bet(*names)
        section = ("tier", "orphelins", "voisins")[spin % 3]
        Borvane.click_at_base_unit(*names, "USD", 0.2, 0, 0, 1)
        Borvane.click_at(*map(float, simtable.SPOTS[1][section]))
        placed[spin] = section
        assert Borvane.bet_time_closed(*names)
    assert Borvane.can_I_bet(*names)
    staked = paid = 0
    for spin, section in placed.items():
        number = t.history[spin]
        assert t.ledger[spin].paid == 20 * simtable.call_bet_return(section, number)
        staked += 20 * simtable.CHIPS_PER_CLICK[section]
        paid += t.ledger[spin].paid
    assert t.net_cents() == paid - staked
    assert t.books_agree(100, (10000 + paid - staked) / 100)
    assert not t.books_agree(100, (10000 + paid - staked + 1) / 100)


def test_table_maximum_refuses_a_unit_above_it(vclock, names):
    t = simtable.SimTable("Roulette", clock=vclock, max_bet=2)
    Borvane.configure(table=t)
    assert Borvane.max_bets(*names)[0] == 2
    assert Borvane.can_I_bet(*names)
    Borvane.click_at_base_unit(*names, "USD", 2, 0, 0, 1)
    assert t.click(1082, 666) == "tier"
    Borvane.click_at_base_unit(*names, "USD", 0.1, 0, 0, 1)
    assert t.click(1082, 666) is None
    assert t.events_of("refused")[-1].detail["reason"] == "over the table maximum"
    assert t.ledger[1].staked == 6 * 200
