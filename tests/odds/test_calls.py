"""The odds module's callables: their binding and errors beside the
simulator's, the settings the simulator accepts that end without a spin or
never move the balance, the search's order and tie-break, the state budget,
and a load with no host and no display."""
import math
from fractions import Fraction

import pytest

from support import CLICK_GROUPS, child_env, leak_measures, raises, run_python

P_HIT = Fraction(6, 37)
Q = 1 - P_HIT


def error_of(call, *args, **kwargs):
    try:
        call(*args, **kwargs)
    except Exception as error:  # noqa: BLE001 - the error is the result
        return type(error), str(error)
    raise AssertionError("no error")


BINDINGS = [
    ((1, 100, 10), {}),
    ((1,), {"goal": 10}),
    ((1, 100, 10, 50), {"goal": 10}),
    ((1, 100, 10, 50), {"bet": 1}),
    ((1, 100, 10, 50, 60), {}),
    ((), {"base_unit": 1, "initial_balance": 100, "max_loss": 50}),
]


@pytest.mark.parametrize("args, kwargs", BINDINGS)
@pytest.mark.parametrize("name", ["run", "percentage"])
def test_arguments_bind_as_the_simulators_do(odds, tessaro, name, args, kwargs):
    kind, message = error_of(tessaro.Tessaro_Simulator, *args, **kwargs)
    assert error_of(getattr(odds, name), *args, **kwargs) == (kind, message.replace("Tessaro_Simulator", name))


@pytest.mark.parametrize("name", ["run", "percentage"])
def test_all_four_by_keyword_in_any_order(odds, name):
    by_keyword = getattr(odds, name)(max_loss=50, goal=10, initial_balance=100, base_unit=1)
    assert by_keyword == getattr(odds, name)(1, 100, 10, 50)


BAD_AMOUNTS = [
    ("x", 100, 10, 50),       # base_unit: raised at the first stake, after the three roundings
    (1, "100", 10, 50),       # initial_balance: rounded first
    (1, 100, None, []),       # max_loss is rounded before goal
    (None, 100, 10, {}),
    (1, 100, 10, None),
]


@pytest.mark.parametrize("setting", BAD_AMOUNTS)
def test_bad_amounts_raise_what_the_simulator_raises(odds, tessaro, setting):
    assert error_of(odds.run, *setting) == error_of(tessaro.Tessaro_Simulator, *setting)


@pytest.mark.parametrize("setting, error", [
    ((Fraction(1, 10), 100, 10, 50), TypeError),   # amounts whose arithmetic is not the interpreter's floats
    ((1, 100, 10, 2**40), ValueError),             # ints beyond the exact range
])
def test_amounts_outside_ints_and_floats_are_refused(odds, setting, error):
    with pytest.raises(error):
        odds.run(*setting)


def streak_wait(n):
    """Mean spins until n misses in a row (each spin a miss with Q)."""
    return (1 - Q**n) / (P_HIT * Q**n)


@pytest.mark.parametrize("base_unit", [0, 0.0])
def test_a_stake_of_zero_ends_only_by_44_misses_in_a_row(odds, base_unit):
    result = odds.run(base_unit, 100, 10, 50)
    assert result.success == 0.0
    assert math.isclose(result.expected_spins, streak_wait(44), rel_tol=1e-12)
    assert math.isclose(result.expected_balance, 100, rel_tol=1e-14)
    # The start (an int balance) and the float balance after a hit, each
    # with its 45 miss counts.
    assert result.states == 2 * 45


@pytest.mark.parametrize("setting, success, states", [
    ((1, 100, 0, 50), 1.0, 1),      # the goal is reached at the start
    ((1, 100, -5, 50), 1.0, 1),
    ((1, 100, 10, 5), 0.0, 1),      # the first stake is beyond the loss limit
    ((-1, 100, 10, -50), 0.0, 1),   # a floor above the balance
])
def test_settings_that_end_before_a_spin(odds, setting, success, states):
    result = odds.run(*setting)
    assert (result.success, result.expected_spins, result.states) == (success, 0.0, states)
    assert result.expected_balance == setting[1]


def test_negative_stakes_and_float_amounts_are_solved(odds):
    for setting in [(-1, 100, 10, 50), (0.07, 100.004, 30, 60), (1.5, 1e6, 10, 50)]:
        result = odds.run(*setting)
        assert 0.0 <= result.success <= 1.0 and result.expected_spins > 0


def test_percentage_is_the_success_probability_unrounded(odds):
    assert odds.percentage(0.1, 100, 10, 50) == 100 * odds.run(0.1, 100, 10, 50).success


class Candidates(list):
    """A candidate list that records what it was asked."""


def test_search_order_eligibility_and_tie_break(odds):
    one = 1.0
    candidates = [200, 0.1, one, 1, 0.5, 60]
    best, percentage = odds.optimal_base_unit(candidates, 100, 10, 50)
    exact = {c: (odds.percentage(c, 100, 10, 50) if c <= 10 else 0.0) for c in [0.1, 1, 0.5]}
    assert percentage == max(exact.values())
    # 1.0 and 1 tie; the first in the sequence is the very object returned
    assert best is candidates[candidates.index(max(candidates[1:5], key=lambda c: exact[c]))]


def test_search_with_no_eligible_candidate_and_no_candidate(odds):
    first = 11
    assert odds.optimal_base_unit([first, 20], 100, 10, 50) == (first, 0.0)
    with pytest.raises(ValueError):
        odds.optimal_base_unit([], 100, 10, 50)
    with pytest.raises(TypeError, match="not subscriptable"):
        odds.optimal_base_unit({0.5, 1}, 100, 10, 50)


LIVE_BINDINGS = [
    (("Roulette", 1, 100, 10, 50), {}, "live() takes exactly 6 positional arguments (5 given)"),
    (("Roulette",), {"goal": 10}, "live() takes exactly 6 positional arguments (1 given)"),
    (("Roulette", 1, 100, 10, 50, 1000), {"table": "x"},
     "live() got multiple values for keyword argument 'table'"),
]


@pytest.mark.parametrize("args, kwargs, message", LIVE_BINDINGS)
def test_live_arguments(odds, args, kwargs, message):
    assert error_of(odds.live, *args, **kwargs) == (TypeError, message)


def test_live_labels_sum_to_one_and_the_first_number_table(odds):
    roulette = odds.live("Roulette", 0.5, 100, 20, 50, 10)
    instant = odds.live("Instant Roulette", 0.5, 100, 20, 50, 10)
    for result in (roulette, instant):
        assert list(result.labels) == ["Won", "Lost", "Table Limit", "Tied"]
        assert math.isclose(sum(result.labels.values()), 1.0, rel_tol=1e-12)
    assert roulette.labels != instant.labels
    assert error_of(odds.live, "Roulette", "x", 100, 10, 50, 1000)[0] is TypeError


def test_a_live_run_that_never_ends_is_refused(odds):
    with pytest.raises(ValueError, match="70 times in a row"):
        odds.live("Roulette", 0, 100, 10, 50, 1000)


@pytest.mark.slow
def test_a_setting_past_the_state_budget_names_it(odds):
    with pytest.raises(ValueError, match="more than 50000000 states"):
        odds.run(0.01, 100000, 100000, 100000)


def test_the_module_loads_with_no_host_and_no_display():
    env = child_env(DISPLAY="")
    env.pop("DISPLAY")
    done = run_python("""
        import sys
        import tessaro_odds
        print(tessaro_odds.percentage(1, 100, 10, 50))
        print(sorted(m for m in ("Tessaro", "Borvane", "Quorlin", "Vostrel", "pyautogui", "tkinter")
                     if m in sys.modules))
    """, env=env)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[1] == "[]"


@pytest.mark.parametrize("action", [
    lambda odds: odds.run(0.1, 100, 10, 50),
    lambda odds: odds.live("Roulette", 1, 100, 10, 50, 1000),
    lambda odds: odds.optimal_base_unit([0.5, 1, 20], 100, 10, 50),
    lambda odds: raises(TypeError, odds.run, "x", 100, 10, 50)(),
    lambda odds: raises(TypeError, odds.run, 1, 100, 10, bet=1)(),
    lambda odds: raises(ValueError, odds.live, "Roulette", 0, 100, 10, 50, 1000)(),
    lambda odds: raises(TypeError, odds.live, "Roulette", Fraction(1), 100, 10, 50, 1000)(),
])
@pytest.mark.parametrize("growth", leak_measures())
def test_no_reference_leaks(odds, action, growth):
    assert growth(lambda: action(odds), repeat=500, warmup=50) < 50


def test_an_interrupt_abandons_a_long_solve(odds):
    import signal

    def interrupt(signum, frame):
        raise KeyboardInterrupt
    previous = signal.signal(signal.SIGALRM, interrupt)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.05)
        with pytest.raises(KeyboardInterrupt):
            odds.live("Roulette", 0.05, 100, 100, 100, 1e9)  # some seconds of sweeps
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert odds.run(1, 100, 10, 50).states == 20  # and the module goes on working


class Section:
    """A section name that click_on_section never matches, so that the call
    stops at the table's test or answers "error" without a click."""

    def __eq__(self, other):
        return False

    __hash__ = object.__hash__


def click_error(tessaro, table, monkeypatch):
    """What click_on_section raises for `table` (None when it accepts it),
    on a screen of the reference size with no click made."""
    import types
    monkeypatch.setattr(tessaro, "pyautogui", types.SimpleNamespace(size=lambda: (1366, 768)), raising=False)
    try:
        tessaro.click_on_section("casino", table, Section())
    except ValueError as error:
        return str(error)
    return None


@pytest.mark.parametrize("table", [
    *[t for tables, _, _ in CLICK_GROUPS for t in tables],
    "Nope", "roulette", "Roulette ", "Instant  Roulette", 5, None,
])
def test_live_refuses_the_tables_that_click_on_section_refuses(odds, tessaro, table, monkeypatch):
    refused = click_error(tessaro, table, monkeypatch)
    if refused is None:
        assert 0 < odds.live(table, 1, 100, 10, 50, 1000).labels["Won"] < 1
    else:
        assert error_of(odds.live, table, 1, 100, 10, 50, 1000) == (ValueError, refused)
    # the amounts are rounded first, as the run's start-up rounds them
    assert error_of(odds.live, table, 1, "100", 10, 50, 1000)[0] is TypeError


@pytest.mark.parametrize("setting", [
    ("Roulette", 0.001, 1000, 200, 1000, 1000),     # some 86 million states
    ("Roulette", 0.01, 10000, 1000, 5000, 5000),
    ("Instant Roulette", -0.001, 1000, 200, 1000, 1000),
    ("Roulette", 1e-20, 100, 10, 50, 1000),         # about 10**25 states: past any count of 64 bits
    ("Roulette", 1e-300, 100, 10, 50, 1000),
])
def test_a_live_setting_far_past_the_budget_is_refused_before_it_is_explored(odds, setting):
    with pytest.raises(ValueError, match=r"about (\d+|\d\.\d+e\+\d+) states, more than 5000000 states"):
        odds.live(*setting)


@pytest.mark.parametrize("setting", [
    ("Roulette", 0.1, 1000, 100, 500, 1000),        # the count: 235,408 states
    ("Roulette", 0.125, 300, 30, 200, 1000),        # roundings to the cent make a finer grid than the unit
    ("Roulette", 1, 100, 20, 60, 1000),
])
def test_the_estimate_refuses_no_setting_within_the_budget(odds, setting):
    assert odds.live(*setting).states < 5_000_000


# Settings whose states the lattice of their moves counts, each with what
# makes its count: an int setting, a unit finer than its cent roundings, the
# table maximum cutting the streaks short, a first number from 1 ("Instant
# Roulette"), amounts of half a cent, a start that passes its goal at once.
COUNTED = [
    ("Roulette", 1, 100, 20, 60, 1000),
    ("Roulette", 0.125, 300, 30, 200, 1000),
    ("Roulette", 0.01, 100, 10, 50, 3),
    ("Instant Roulette", 0.05, 500, 100, 400, 20),
    ("Roulette", 1, 100.5, 10, 50.25, 1000),
    ("Roulette", 0.5, 1000, 500, 1000, 50),
    ("Roulette", 0.5, 100, 0, 50, 500),
]


@pytest.mark.parametrize("setting", COUNTED)
def test_live_states_counts_the_states_that_live_solves(odds, setting):
    count = odds.live_states(*setting)
    assert type(count) is int and count == odds.live(*setting).states


# Just past the budget by their count (5,000,011 to 5,063,750 states): the
# exploration built them for seconds before its refusal.
JUST_PAST = [
    ("Roulette", 0.01, 1000, 150, 740.56, 1000),
    ("Roulette", 0.02, 2100, 315, 1470, 1000),
    ("Roulette", 0.05, 5300, 795, 3710, 1000),
]


@pytest.mark.parametrize("setting", JUST_PAST)
def test_a_setting_just_past_the_budget_is_refused_by_its_count(odds, setting):
    count = odds.live_states(*setting)
    assert odds.LIVE_BUDGET == 5_000_000 < count < 5_100_000
    with pytest.raises(odds.TooLarge, match=rf"reach about {count} states, more than 5000000 states; "):
        odds.live(*setting)


def test_the_count_at_the_budget_refuses_a_cent_more_of_loss_limit(odds):
    # 740.55 leaves the runs 4,999,961 states, within the budget; 740.56
    # brings 50 more, past it
    within = odds.live_states("Roulette", 0.01, 1000, 150, 740.55, 1000)
    past = odds.live_states("Roulette", 0.01, 1000, 150, 740.56, 1000)
    assert within <= odds.LIVE_BUDGET < past


@pytest.mark.slow
def test_the_setting_at_the_budget_is_solved():
    done = run_python("""
        import tessaro_odds
        setting = ("Roulette", 0.01, 1000, 150, 740.55, 1000)
        print(tessaro_odds.live(*setting).states, tessaro_odds.live_states(*setting))
    """, timeout=600)
    assert done.stdout.split() == ["4999961", "4999961"]


@pytest.mark.parametrize("call,args", [
    ("live", ("Roulette", 0.01, 1000, 150, 740.56, 1000)),
    ("live", ("Roulette", 0.001, 1000, 200, 1000, 1000)),
    ("live", ("Roulette", 1e-20, 100, 10, 50, 1000)),
    ("live_sampled", ("Roulette", 0, 100, 10, 50, 1000)),
])
def test_the_budgets_refusal_is_a_value_error_of_its_own_type(odds, call, args):
    kind, _ = error_of(getattr(odds, call), *args)
    assert issubclass(odds.TooLarge, ValueError)
    assert (kind is odds.TooLarge) is (call == "live")
    assert error_of(odds.live, "Nope", 1, 100, 10, 50, 1000)[0] is ValueError
    assert error_of(odds.live, "Roulette", 0, 100, 10, 50, 1000)[0] is ValueError


def _states_and_peak_mb(setting):
    """The states of a live setting's solve and the peak memory, in MB, of a
    child process that solved only it (its own peak, VmHWM: a child's
    ru_maxrss keeps the parent's at the fork)."""
    done = run_python(f"""
        import tessaro_odds
        odds = tessaro_odds.live(*{setting!r})
        with open("/proc/self/status") as status:
            peak_kb = next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))
        print(odds.states, peak_kb // 1024)
    """, timeout=600)
    assert done.returncode == 0, done.stderr
    states, peak_mb = map(int, done.stdout.split())
    return states, peak_mb


# Large live chains are solved as one system on their counter-1 states; these
# are the answers that solving them component by component gave (each agrees
# with the brute-force and sampled models to their own precision).
COMPONENT_SOLVED = [
    (("Roulette", 0.1, 100, 10, 50, 1000), 14182, 0.7183281820026316, 26.685320230867255, 98.68281817070935),
    (("Instant Roulette", 0.25, 200, 40, 120, 50), 15462, 0.6114188341233343, 37.42296446974408, 195.35649938548804),
    (("Roulette", 0.05, 300, 60, 200, 100), 198779, 0.6428343158289286, 248.43572410831524, 289.76431620563096),
    (("Roulette", 0.3, 1000, 150, 700, 1000), 97615, 0.7053916574243942, 115.69109623371486, 974.9903096968898),
]


@pytest.mark.parametrize("setting, states, won, spins, balance", COMPONENT_SOLVED)
def test_a_large_live_chain_solved_whole_gives_the_component_solve_answers(odds, setting, states, won, spins,
                                                                          balance):
    result = odds.live(*setting)
    assert result.states == states
    assert math.isclose(result.labels["Won"], won, rel_tol=1e-12)
    assert math.isclose(result.expected_spins, spins, rel_tol=1e-12)
    assert math.isclose(result.expected_balance, balance, rel_tol=1e-12)
    assert math.isclose(math.fsum(result.final_balances.values()), 1.0, rel_tol=1e-12)


@pytest.mark.slow
def test_the_largest_live_setting_within_the_budget_fits_in_650_mb():
    # 4.75 million states: the chain's moves go back once the solve has laid
    # them out, and the layout, its short moves and the Krylov basis are each
    # held once, not copied beside one another (1076 MB once, then 889)
    states, peak_mb = _states_and_peak_mb(("Roulette", 0.01, 1000, 150, 700, 1000))
    assert states > 4_500_000
    assert peak_mb < 650


@pytest.mark.slow
def test_a_live_setting_on_a_sparse_lattice_holds_no_slots_for_cents_it_never_reaches():
    # Float amounts in whole units step 100 cents: a slot for every cent of
    # the balances' bands would take some 490 MB for these 1.2 million states
    states, peak_mb = _states_and_peak_mb(("Roulette", 1, 30000.5, 4500, 21000, 30000))
    assert states == 1_233_076
    assert peak_mb < 400
