"""The wheel's sections as the tests need them, and scripted lead-ins that
put a given section bet at a given progression step."""
from .reference import ORPHELINS, TIER, VOISINS

SECTIONS = ("tier", "orphelins", "voisins")
REPRESENTATIVE = {"tier": 24, "orphelins": 20, "voisins": 35}


def section_of(number):
    if number in TIER:
        return "tier"
    if number in ORPHELINS:
        return "orphelins"
    return "voisins"


def lead_in(section, counter):
    """Numbers to read first so that the next bet is on `section` at step
    `counter`: a first number, then counter - 1 losing numbers, each from a
    section other than the one bet on, the last one in `section`."""
    chosen = [section]
    while len(chosen) < counter:
        chosen.insert(0, SECTIONS[(SECTIONS.index(chosen[0]) + 1) % 3])
    return [REPRESENTATIVE[s] for s in chosen]


assert sorted(TIER + ORPHELINS + VOISINS) == list(range(37))
