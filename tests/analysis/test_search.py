"""Tessaro_Optimal_Base_Unit: eligibility, the tie-break, the progress line."""
import types

import pytest

PROGRESS = "Please wait while calculating the optimal base unit ...\n"


@pytest.fixture
def search(tessaro, monkeypatch):
    """Installs a host offering `candidates` and estimates from a dict; returns
    the calls made to both."""
    def install(candidates, estimates=None):
        calls = types.SimpleNamespace(host=[], estimates=[])

        def get_base_units(*args):
            calls.host.append(args)
            return candidates

        def percentage(*args):
            calls.estimates.append(args)
            return estimates[args[0]]
        monkeypatch.setattr(tessaro, "Borvane", types.SimpleNamespace(get_base_units=get_base_units))
        monkeypatch.setattr(tessaro, "Tessaro_Percentage", percentage)
        return calls
    return install


def optimal(tessaro, balance=100, goal=10, loss=50, user="user"):
    return tessaro.Tessaro_Optimal_Base_Unit("casino", "table", "EUR", balance, goal, loss, user)


def test_first_of_the_best_wins(tessaro, search, capsys):
    calls = search([0.1, 0.2, 0.5], {0.1: 40.0, 0.2: 55.5, 0.5: 55.5})
    assert optimal(tessaro) == (0.2, 55.5)
    assert calls.host == [("casino", "table", "EUR")]
    assert calls.estimates == [(c, 100, 10, 50, "user", True) for c in (0.1, 0.2, 0.5)]
    assert capsys.readouterr().out == PROGRESS


@pytest.mark.parametrize("candidates, estimated, expected", [
    ([10, 50, 100, 11], [10], (10, 30.0)),      # equal to the goal is eligible; above it is not
    ([5, 60, 100.5], [5], (5, 30.0)),           # above the loss limit or the balance is not
    ([20, 30], [], (20, 0.0)),                  # nothing eligible: the first candidate with 0.0
    ([(1, 2)], None, TypeError),                # a candidate that cannot be compared
])
def test_eligibility(tessaro, search, candidates, estimated, expected):
    calls = search(candidates, {c: 30.0 for c in (estimated or [])})
    if expected is TypeError:
        with pytest.raises(TypeError):
            optimal(tessaro, balance=100, goal=10, loss=50)
        return
    assert optimal(tessaro, balance=100, goal=10, loss=50) == expected
    assert [args[0] for args in calls.estimates] == estimated


def test_comparisons_in_order_and_short_circuit(tessaro, search):
    log = []

    class Candidate:
        def __le__(self, other):
            log.append(other)
            return other != "balance"
    calls = search([Candidate()], {})
    assert optimal(tessaro, balance="balance", goal="goal", loss="loss")[1] == 0.0
    assert log == ["goal", "balance"] and calls.estimates == []


def test_the_very_candidate_object_is_returned(tessaro, search):
    half = float("0.5")  # equal to other 0.5 floats, but its own object
    search([0.2, half, 2], {0.2: 1.0, half: 2.0, 2: 2.0})
    assert optimal(tessaro)[0] is half
    search([0.2, 2], {0.2: 1.0, 2: 2.0})
    assert type(optimal(tessaro)[0]) is int


def test_empty_candidates(tessaro, search, capsys):
    search([], {})
    with pytest.raises(ValueError):
        optimal(tessaro)
    assert capsys.readouterr().out == PROGRESS


class IterableMeta(type):
    def __iter__(cls):
        return iter((0.5,))


class IterableClass(metaclass=IterableMeta):
    pass


@pytest.mark.parametrize("candidates, type_name", [
    ({0.5}, "set"),
    # a class that iterates through its metaclass but takes no index: the
    # message of the live loop's subscript too, not "type '...' is not subscriptable"
    (IterableClass, "IterableMeta"),
])
def test_candidates_that_cannot_be_indexed(tessaro, search, candidates, type_name):
    calls = search(candidates, {0.5: 12.0})
    with pytest.raises(TypeError, match=f"^'{type_name}' object is not subscriptable$"):
        optimal(tessaro)
    assert len(calls.estimates) == 1


class ClassItems:
    def __class_getitem__(cls, key):
        return (0.5, 1)[key]


class IterableClassItems(ClassItems, metaclass=IterableMeta):
    pass


def test_candidates_that_a_class_indexes(tessaro, search):
    # a class subscripts through its __class_getitem__, as x[i] does in Python
    search(IterableClassItems, {0.5: 12.0})
    assert optimal(tessaro) == (0.5, 12.0)


def test_real_estimates_print_one_line(tessaro, stock_random, capsys, monkeypatch):
    monkeypatch.setattr(tessaro, "Borvane", types.SimpleNamespace(get_base_units=lambda *a: (0.5, 1, 2, 100)))
    best, value = optimal(tessaro)
    assert best in (0.5, 1, 2) and type(value) is float
    assert capsys.readouterr().out == PROGRESS
