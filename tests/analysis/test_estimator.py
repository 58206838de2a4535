"""Tessaro_Percentage: 1000 runs, the count of "yes", the progress line."""
import pytest

PROGRESS = "Please wait while calculating the probability ...\n"
ARGS = (0.5, 100, 10, 50)


@pytest.fixture
def runs(tessaro, monkeypatch):
    """Rebinds Tessaro_Simulator to answer from a list, in turn."""
    def install(answers):
        calls = []

        def simulator(*args):
            calls.append(args)
            return answers[(len(calls) - 1) % len(answers)]
        monkeypatch.setattr(tessaro, "Tessaro_Simulator", simulator)
        return calls
    return install


@pytest.mark.parametrize("answers, expected", [
    (["yes"], 100.0),
    (["no"], 0.0),
    (["yes", "no"], 50.0),
    (["yes"] * 537 + ["no"] * 463, 53.7),
    ([True, "Yes", "yes ", b"yes", None], 0.0),  # only the str "yes" counts
])
def test_share_of_yes(tessaro, runs, answers, expected):
    calls = runs(answers)
    value = tessaro.Tessaro_Percentage(*ARGS, "someone", True)
    assert type(value) is float and value == expected
    assert calls == [ARGS] * 1000


class Weighted:
    """A run result whose comparison with "yes" gives 3, not a bool."""

    def __eq__(self, other):
        return 3


def test_comparison_values_are_added_as_they_are(tessaro, runs):
    runs([Weighted()])
    assert tessaro.Tessaro_Percentage(*ARGS, None, True) == 300.0


def test_own_runs_after_a_weighted_one_are_added_to_it(tessaro, stock_random, monkeypatch):
    """The first pass answers with a Weighted and puts the module's own
    simulator back: the 999 passes after it run natively, and each must still
    be added to the count that the first comparison made."""
    own = tessaro.Tessaro_Simulator

    def first(*args):
        monkeypatch.setattr(tessaro, "Tessaro_Simulator", own)
        return Weighted()
    stock_random.seed(11)
    expected = 3 + sum(own(*ARGS) == "yes" for _ in range(999))
    stock_random.seed(11)
    monkeypatch.setattr(tessaro, "Tessaro_Simulator", first)
    assert tessaro.Tessaro_Percentage(*ARGS, None, True) == round(expected * 100 / 1000, 2)


@pytest.mark.parametrize("flag, printed", [(False, PROGRESS), (None, PROGRESS), (0, PROGRESS), ([], PROGRESS),
                                           (True, ""), (1, ""), ("quiet", "")])
def test_progress_line_only_when_the_flag_is_false(tessaro, runs, capsys, flag, printed):
    runs(["no"])
    tessaro.Tessaro_Percentage(*ARGS, object(), flag)
    assert capsys.readouterr().out == printed


def test_progress_line_comes_before_the_first_run(tessaro, monkeypatch, capsys):
    seen = []
    monkeypatch.setattr(tessaro, "Tessaro_Simulator", lambda *a: seen.append(capsys.readouterr().out) or "no")
    tessaro.Tessaro_Percentage(*ARGS, None, False)
    assert seen[0] == PROGRESS and set(seen[1:]) == {""}


def test_native_estimate_prints_once(tessaro, stock_random, capsys):
    tessaro.Tessaro_Percentage(*ARGS, None, False)
    assert capsys.readouterr().out == PROGRESS


def test_missing_simulator(tessaro, monkeypatch):
    monkeypatch.delattr(tessaro, "Tessaro_Simulator")
    with pytest.raises(NameError, match="name 'Tessaro_Simulator' is not defined"):
        tessaro.Tessaro_Percentage(*ARGS, None, True)


def test_an_error_in_a_run_ends_the_estimate(tessaro, monkeypatch):
    calls = []

    def simulator(*args):
        calls.append(args)
        if len(calls) == 10:
            raise ZeroDivisionError("run 10")
        return "yes"
    monkeypatch.setattr(tessaro, "Tessaro_Simulator", simulator)
    with pytest.raises(ZeroDivisionError, match="run 10"):
        tessaro.Tessaro_Percentage(*ARGS, None, True)
    assert len(calls) == 10


def test_bad_amount_of_the_own_simulator_propagates(tessaro):
    with pytest.raises(TypeError):
        tessaro.Tessaro_Percentage(0.5, "100", 10, 50, None, True)


def test_the_flag_is_tested_first(tessaro, runs):
    class Bad:
        def __bool__(self):
            raise RuntimeError("flag")
    calls = runs(["yes"])
    with pytest.raises(RuntimeError, match="flag"):
        tessaro.Tessaro_Percentage(*ARGS, None, Bad())
    assert calls == []
