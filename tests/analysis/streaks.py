"""Random differential cases where the stream of draws is handed back at its
most delicate place: the runs start from a generator state in the middle of a
block (often near its end, so that they cross into the next one) and the last
run ends inside a losing streak, a loop test after a miss failing."""
import random

from bench import model


def state_after(seed, skip):
    """The generator state after seeding with `seed` and reading `skip` words."""
    rng = random.Random(seed)
    for _ in range(skip):
        rng.getrandbits(32)
    return rng.getstate()


def ends_mid_streak(args, start, count):
    """Whether the last of `count` runs from `start` ends at a failed loop
    test right after a miss."""
    rng = random.Random()
    rng.setstate(start)
    for _ in range(count):
        trace, ends = [], []
        model.simulate(*args, randint=rng.randint, trace=trace, ends=ends)
    before = trace[-2] if len(trace) > 1 else round(args[1], 2)
    return ends == ["floor"] and bool(trace) and trace[-1] < before


def mid_streak_cases(count, seed=2912):
    """`count` cases (args, start state, runs), the same at every call."""
    rng = random.Random(seed)
    cases = []
    while len(cases) < count:
        args = (rng.choice([0.1, 0.25, 0.5, 1, 1.5, 2, 0.35]), rng.randint(20, 400), rng.randint(5, 150),
                rng.choice([rng.randint(5, 60), rng.randint(60, 600) / 2]))
        block_end = 624 * rng.randint(1, 2)
        skip = block_end - rng.randint(1, 200) if rng.random() < 0.6 else rng.randrange(block_end)
        start = state_after(rng.randrange(2**32), skip)
        runs = rng.randint(1, 25)
        if ends_mid_streak(args, start, runs):
            cases.append((args, start, runs))
    return cases
