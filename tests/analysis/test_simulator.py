"""Tessaro_Simulator on scripted spins: the worked examples, the edge cases of
the loop, and the order of the roundings and their errors."""
import pytest

from bench import model
from analysis.fakes import ScriptedRandom

MISS = 0  # the zero is in no group
GROUP_HITS = [5, 1, 9, 6, 7, 3]  # one number of each group, 0 to 5


def play(tessaro, scripted, args, draws):
    fake = scripted(draws)
    result = tessaro.Tessaro_Simulator(*args)
    return result, fake


@pytest.mark.parametrize("args, draws, expected, spins", [
    # the worked examples: a first-spin hit, and six misses down to the floor
    ((1, 100, 10, 50), [5], "yes", 1),
    ((1, 100, 10, 50), [MISS] * 6, "no", 6),
    # no spin at all
    ((1, 100, 0, 50), [], "yes", 0),
    ((1, 100, -5, 50), [], "yes", 0),
    ((1, 100, 10, 5), [], "no", 0),  # the loss limit is below the first stake
    # the floor and the target accept equality
    ((1, 100, 10, 6), [MISS], "no", 1),
    ((1, 100, 30, 50), [5], "yes", 1),
    # after a hit in group 5 the next spin covers group 0 again
    ((1, 100, 210, 50), GROUP_HITS + [5], "yes", 7),
    # the 44th miss in a row ends a run that could still pay
    ((0.01, 10**6, 10, 10**6), [MISS] * 44, "no", 44),
    # a base unit of 0 never moves the balance
    ((0, 100, 10, 0), [5] + [MISS] * 44, "no", 45),
    # arguments are rounded before use
    ((1, 100.004, 30, 50), [5], "yes", 1),
    ((1, 100, 30.004, 50), [5], "yes", 1),
])
def test_scripted_runs(tessaro, scripted, args, draws, expected, spins):
    result, fake = play(tessaro, scripted, args, draws)
    assert result == expected
    assert fake.calls == [(0, 36)] * spins
    assert model.simulate(*args, randint=ScriptedRandom(draws).randint) == expected


@pytest.mark.parametrize("args, draws", [
    ((0.125, 100, 3.57, 50), [5]),        # a stake of 0.75 credits 36 * 0.12 on a hit
    ((0.125, 100, 3.58, 50), [5, 1]),
    ((0.35, 20, 5, 19), [MISS] * 4 + [5, 1, MISS, 2]),
    ((2, 50, 7, 49.99), [MISS] * 3 + [5]),
    ((0.05, 10, 1.5, 8), [MISS, 16, MISS, MISS, 20, 9]),
])
def test_scripted_runs_match_the_rules(tessaro, scripted, args, draws):
    rules = ScriptedRandom(draws)
    expected = model.simulate(*args, randint=rules.randint)
    result, fake = play(tessaro, scripted, args, draws)
    assert result == expected
    assert fake.calls == rules.calls


class Amount:
    """A money value that records when it is rounded or multiplied."""

    def __init__(self, name, log, value):
        self.name, self.log, self.value = name, log, value

    def __round__(self, digits):
        self.log.append(("round", self.name, digits))
        return self.value

    def __rmul__(self, other):
        self.log.append(("mul", self.name, other))
        return other * self.value


def test_roundings_run_in_their_order(tessaro, scripted):
    log = []
    args = [Amount(name, log, v) for name, v in
            (("base_unit", 1), ("initial_balance", 100), ("goal", 0), ("max_loss", 50))]
    assert tessaro.Tessaro_Simulator(*args) == "yes"
    assert log == [("round", "initial_balance", 2), ("round", "max_loss", 2), ("round", "goal", 2),
                   ("mul", "base_unit", 6)]


@pytest.mark.parametrize("args, culprit", [
    ((1, "x", None, []), "str"),        # initial_balance is rounded first
    ((1, 100, None, []), "list"),       # then max_loss
    ((1, 100, None, 50), "NoneType"),   # then goal
    ((None, 100, 10, 50), "NoneType"),  # the base unit fails at the first stake
])
def test_bad_amounts_fail_in_order(tessaro, scripted, args, culprit):
    fake = scripted([])
    with pytest.raises(TypeError, match=culprit):
        tessaro.Tessaro_Simulator(*args)
    assert fake.calls == []


def test_keywords_in_any_order(tessaro, scripted):
    scripted([5])
    assert tessaro.Tessaro_Simulator(max_loss=50, goal=10, initial_balance=100, base_unit=1) == "yes"


def test_missing_random_fails_at_the_first_spin(tessaro, monkeypatch):
    monkeypatch.delattr(tessaro, "random")
    assert tessaro.Tessaro_Simulator(1, 100, 0, 50) == "yes"  # no spin, no lookup
    with pytest.raises(NameError, match="name 'random' is not defined"):
        tessaro.Tessaro_Simulator(1, 100, 10, 50)
