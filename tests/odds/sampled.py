"""Many live runs at once, sampled on numpy arrays: the live rules of the
loop and the close-out on a table as the odds assume it (every pass places
and settles its bet, a fixed table maximum), in integer cents, for settings
whose amounts are whole cents, the rules' constants read from the rules
table (models/live.py). Fast enough for a million runs of 800 spins."""
import numpy

from models import live as rules

# The sections by index, in the rules' order.
CHIPS = numpy.array([rules.CHIPS[s] for s in rules.SECTIONS])
LABELS = ["Won", "Lost", "Table Limit", "Tied"]


def section_of(number):
    return rules.SECTIONS.index(rules.section_of(number))


def settlement():
    """Return factor of each number (rows) on a bet on each section (columns)."""
    return numpy.array([rules.PAYOUTS[s] for s in rules.SECTIONS], dtype=numpy.int64).T


def cents(amount):
    value = round(amount * 100)
    assert abs(value - amount * 100) < 1e-6, "the sampler takes amounts of whole cents"
    return value


def sample(table, base_unit, initial_balance, goal, max_loss, table_max, runs, rng):
    """Label counts, and the spins and final balances of every run."""
    unit, start = cents(base_unit), cents(initial_balance)
    floor, target, limit = start - cents(max_loss), start + cents(goal), cents(table_max)
    fibo = [0, 1, 1]
    while len(fibo) < 90:
        fibo.append(fibo[-1] + fibo[-2])
    fibo = numpy.array(fibo, dtype=numpy.int64)
    returns = settlement()
    sections = numpy.array([section_of(r) for r in range(37)])
    balance = numpy.full(runs, start, dtype=numpy.int64)
    counter = numpy.ones(runs, dtype=numpy.int64)
    section = numpy.full(runs, -1)  # no section before the first number
    spins = numpy.zeros(runs, dtype=numpy.int64)
    live = numpy.arange(runs)
    while live.size:
        b, c, s = balance[live], counter[live], section[live]
        bet = numpy.where(s < 0, rules.FIRST_STAKE_CHIPS * unit, fibo[c] * CHIPS[numpy.maximum(s, 0)] * unit)
        going = (b >= floor + bet) & (b < target) & (fibo[c] * unit <= limit)
        live = live[going]
        if not live.size:
            break
        b, c, s = balance[live], counter[live], section[live]
        first = s < 0
        if first.any():
            low = 1 if table == rules.INSTANT_TABLE else 0
            s = numpy.where(first, sections[rng.integers(low, 37, size=live.size)], s)
        stake = fibo[c] * CHIPS[s] * unit
        drawn = rng.integers(0, 37, size=live.size)
        factor = returns[drawn, s]
        balance[live] = b - stake + factor * fibo[c] * unit
        counter[live] = numpy.where(factor > 0, 1, c + 1)
        section[live] = sections[drawn]
        spins[live] += 1
    bet = numpy.where(section < 0, rules.FIRST_STAKE_CHIPS * unit, fibo[counter] * CHIPS[numpy.maximum(section, 0)] * unit)
    won = balance >= target
    lost = ~won & (balance < floor + bet) & (balance != start)
    # round(bet_amount / 6, 2) > table maximum, on exact cents: 100 * bet / 6
    # rounded, ties to even, against the maximum in cents
    sixth = numpy.round(bet / float(rules.TABLE_LIMIT_POSITIONS)).astype(numpy.int64)
    capped = ~won & ~lost & (sixth > limit)
    counts = {"Won": int(won.sum()), "Lost": int(lost.sum()), "Table Limit": int(capped.sum())}
    counts["Tied"] = runs - sum(counts.values())
    return counts, spins, balance / 100
