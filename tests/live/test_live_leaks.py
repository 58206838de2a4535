"""Reference leaks: many short scripted live runs must leave the number of
allocated blocks where it was."""
import pytest

from fakehost import scripted
from support import leak_measures

RUNS = 300
# The interpreter's own caches take several hundred runs to settle (the Python
# model of the run shows the same growth at first), hence the long warm-up.
WARMUP = 600
TOLERANCE = 100  # blocks; one leaked object a run would show as RUNS

pytestmark = pytest.mark.parametrize("growth", leak_measures())


def one_run(tessaro, kind):
    if kind == "won":
        s = scripted.Scenario(is_light=[True, True, False], numbers=[0, 24, 20, 17], plan={1: 2, 0.5: 1})
        args = scripted.arguments(initial_balance=100, goal=10, max_loss=80, base_unit=1)
    elif kind == "float":
        s = scripted.Scenario(numbers=[0, 24, 20, 0, 17, 5], draws=[3], plan={0.1: 1},
                              **scripted.passes((False, True, True), (True, False, None)))
        args = scripted.arguments(initial_balance=50.5, goal=1.25, max_loss=20.1, base_unit=0.1,
                                  table="Instant Roulette")
    elif kind == "failure":
        s = scripted.Scenario(numbers=[24, 0], fail={"click_at": (2, RuntimeError("unplugged"))})
        args = scripted.arguments()
    else:  # a ValueError from the chip plan's unpacking, and a TypeError from max_bets
        s = scripted.Scenario(numbers=[24], plan={1: 1} if kind == "unpack" else None,
                              max_bets=5 if kind == "subscript" else (1_000_000,))
        if kind == "unpack":
            s.borvane._plan = type("Plan", (), {"items": lambda self: iter([(1, 2, 3)])})()
        args = scripted.arguments()
    with s.installed(tessaro):
        try:
            return tessaro.Tessaro_Strategy(*args)
        except Exception as error:  # noqa: BLE001 - each kind ends its own way
            return type(error)


ENDS = {"won": type(None), "float": scripted.ScriptExhausted, "failure": RuntimeError, "unpack": ValueError,
        "subscript": TypeError}


@pytest.mark.parametrize("kind", ["won", "float", "failure", "unpack", "subscript"])
def test_no_reference_leak(tessaro, growth, kind):
    end = one_run(tessaro, kind)
    assert (type(None) if end is None else end) is ENDS[kind]
    grown = growth(lambda: one_run(tessaro, kind), repeat=RUNS, warmup=WARMUP)
    assert grown < TOLERANCE, f"{grown} blocks more after {RUNS} runs"


def test_the_leak_test_sees_a_leak(tessaro, growth):
    # The same measurement notices one object kept a run.
    kept = []

    def leaking_run():
        one_run(tessaro, "won")
        kept.append(float(len(kept)) + 0.5)
    assert growth(leaking_run, repeat=RUNS, warmup=WARMUP) >= TOLERANCE
