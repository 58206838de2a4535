"""The live rules as the tests read them: the constants of the rules table
the modules play by (`tessaro_odds.rules()`), and the stake choice and the
settlement written out on them in Python, with the interpreter's equality,
testing the lists in the order the live run tests them."""
import tessaro_odds

RULES = tessaro_odds.rules()
SECTIONS = tuple(RULES["sections"])  # in the order the stake choice tests them
NUMBERS = {s: RULES["sections"][s]["numbers"] for s in SECTIONS}
TIER, ORPHELINS, VOISINS = (NUMBERS[s] for s in SECTIONS)
CHIPS = {s: RULES["sections"][s]["chips"] for s in SECTIONS}
SPLIT_FACTOR = RULES["split_factor"]
POSITIONS = RULES["positions"]
PAYOUTS = RULES["payouts"]
FIRST_STAKE_CHIPS = RULES["first_stake_chips"]
TABLE_LIMIT_POSITIONS = RULES["table_limit_positions"]
INSTANT_TABLE = RULES["instant_table"]


def in_list(value, numbers):
    return any(value == k for k in numbers)


def section_of(number):
    """The stake choice's section: the first list that holds the number,
    every other value "voisins"."""
    for section in SECTIONS[:-1]:
        if in_list(number, NUMBERS[section]):
            return section
    return SECTIONS[-1]


def payout(result, section):
    """(factor, chips) that a bet on `section` returns for `result`, None for
    a loss: the number's section list first, then the section bet on, then
    the numbers with returns of their own; one chip of a split otherwise."""
    for name in SECTIONS:
        if in_list(result, NUMBERS[name]):
            if not section == name:
                return None
            for position in POSITIONS[name]:
                if in_list(result, position["numbers"]):
                    return position["factor"], position["chips"]
            return SPLIT_FACTOR, 1
    return None


def gain(factor, chips, units, base_unit):
    """round((factor * fibo(counter)) * base_unit, 2), the chips of a
    two-chip position multiplied in before the base unit."""
    product = factor * units
    if chips != 1:
        product = product * chips
    return round(product * base_unit, 2)
