"""The C++ run held against the Python model of the live run on random
scripts: the same calls, in the same order, with the
same arguments, and the same end."""
import copy

from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from fakehost import reference, scripted
from fakehost.scripted import SENDER

MONEY = st.sampled_from([1, 2, 0.5, 0.1, 0.25, 2.5, 0.3, 0.05])
BALANCE = st.sampled_from([100, 250.75, 1000, 57.123, 40, 500])
GOAL = st.sampled_from([10, 50.5, 200, 1, 0.004])
LOSS = st.sampled_from([5, 50, 90.9, 500, 20, 0])
TABLE = st.sampled_from(["Roulette", "Instant Roulette", "Pragmatic Roulette Classic", "StakeUs Roulette"])
PASS = st.tuples(st.booleans(), st.booleans(), st.booleans())
PLAN = st.sampled_from([None, {1: 1}, {5: 2, 1: 0, 0.5: 1}, {}, {2: 3}])
MAXIMUM = st.sampled_from([(1_000_000,), (3,), (5,), (8.5,), (2,), (1.0,)])


def outcome(call):
    try:
        return ("returned", call())
    except Exception as error:  # noqa: BLE001 - the end of the run, whatever it is
        return (type(error).__name__, str(error))


def play(tessaro, scripts, args, model, max_passes=150):
    s = scripted.Scenario(max_passes=max_passes, **copy.deepcopy(scripts))
    with s.installed(tessaro):
        if model:
            end = outcome(lambda: reference.tessaro_strategy(tessaro, *args, sender=SENDER))
        else:
            end = outcome(lambda: tessaro.Tessaro_Strategy(*args))
    return end, list(s.log)


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(
    base_unit=MONEY, initial_balance=BALANCE, goal=GOAL, max_loss=LOSS, table=TABLE, live=st.booleans(),
    is_light=st.lists(st.booleans(), max_size=4),
    pass_script=st.lists(PASS, max_size=12),
    numbers=st.lists(st.integers(0, 36), max_size=25),
    draws=st.lists(st.integers(1, 36), max_size=2),
    plan=PLAN, maximum=MAXIMUM,
    times=st.one_of(st.none(), st.lists(st.floats(0, 1e6, allow_nan=False), min_size=2, max_size=2)),
)
def test_same_calls_as_the_model(tessaro, base_unit, initial_balance, goal, max_loss, table, live, is_light,
                                 pass_script, numbers, draws, plan, maximum, times):
    scripts = dict(is_light=is_light + [False], numbers=numbers, draws=draws, plan=plan, max_bets=maximum,
                   times=times, **scripted.passes(*[(b, c, r if c else None) for b, c, r in pass_script]))
    args = scripted.arguments(base_unit=base_unit, initial_balance=initial_balance, goal=goal,
                              max_loss=max_loss, table=table, liveStats=live)
    native = play(tessaro, scripts, args, model=False)
    model = play(tessaro, scripts, args, model=True)
    assert native[0] == model[0]
    assert native[1] == model[1]


def test_model_agrees_on_a_long_run(tessaro):
    numbers = [(7 * i + 3) % 37 for i in range(400)]
    scripts = dict(numbers=numbers, **scripted.passes(*[(i % 3 != 0, i % 4 != 1, i % 5 != 2)
                                                         for i in range(300)]))
    args = scripted.arguments(initial_balance=5000, goal=400, max_loss=4000, base_unit=0.5)
    native = play(tessaro, scripts, args, model=False, max_passes=5000)
    model = play(tessaro, scripts, args, model=True, max_passes=5000)
    assert native == model
    assert native[0] == ("returned", None)
