"""Failures in a live run: the unpacking and subscript messages,
and exceptions from a service ending the run at once with no close-out."""
import pytest

from fakehost.scripted import passes

CLOSE_OUT_SERVICES = {"format_time", "now", "save_balance", "save_data", "send_email", "run"}


class Boom(Exception):
    pass


# --- unpacking ---------------------------------------------------------------

@pytest.mark.parametrize("value,message", [
    (("tier", 6, 7), "too many values to unpack (expected 2)"),
    (["tier", 6, 7, 8], "too many values to unpack (expected 2)"),
    (("tier",), "need more than 1 value to unpack"),
    ((), "need more than 0 values to unpack"),
    (iter(["tier"]), "need more than 1 value to unpack"),
    ("tier", "too many values to unpack (expected 2)"),
    ("ab", None),  # a str of two characters unpacks
])
def test_get_section_and_bet_amount_result_unpacking(tessaro, scenario, play, monkeypatch, value, message):
    s = scenario(numbers=[24], spy=False)
    monkeypatch.setattr(tessaro, "get_section_and_bet_amount", lambda r, b, c: value)
    if message is None:
        # section "a", bet_amount "b": the loop's arithmetic then fails with TypeError
        with pytest.raises(TypeError):
            play()
        return
    with pytest.raises(ValueError) as error:
        play()
    assert str(error.value) == message
    assert type(error.value) is ValueError
    assert "find_best_combination" not in s.log.names()


def test_result_phase_unpacking(tessaro, scenario, play, monkeypatch):
    answers = iter([("tier", 6), ("tier", 6, 1)])
    s = scenario(numbers=[24, 33], spy=False)
    monkeypatch.setattr(tessaro, "get_section_and_bet_amount", lambda r, b, c: next(answers))
    with pytest.raises(ValueError, match=r"^too many values to unpack \(expected 2\)$"):
        play()
    assert s.log.count("result_check") == 2


class Plan:
    """A mapping stand-in whose items() yields the given items."""

    def __init__(self, items):
        self._items = items

    def items(self):
        return iter(self._items)


@pytest.mark.parametrize("items,message", [
    ([(1, 1, 1)], "too many values to unpack (expected 2)"),
    ([(1,)], "need more than 1 value to unpack"),
    ([()], "need more than 0 values to unpack"),
    ([(1, 1), [5, 2, 0]], "too many values to unpack (expected 2)"),
    ([(1, 1), iter([2])], "need more than 1 value to unpack"),
])
def test_chip_plan_item_unpacking(scenario, play, items, message):
    s = scenario(numbers=[24], plan=Plan(items))
    with pytest.raises(ValueError) as error:
        play()
    assert str(error.value) == message
    # items before the bad one were selected and clicked
    assert s.log.count("click_at_base_unit") == len(items) - 1


def test_chip_plan_count_must_be_an_int(scenario, play):
    scenario(numbers=[24], plan={1: 1.5})
    with pytest.raises(TypeError, match="'float' object cannot be interpreted as an integer"):
        play()


def test_chip_plan_without_items(scenario, play):
    scenario(numbers=[24], plan=[(1, 1)])
    with pytest.raises(AttributeError, match="items"):
        play()


# --- max_bets()[0] -----------------------------------------------------------

class NoItems:
    pass


class ClassItem:
    def __class_getitem__(cls, key):
        return 1_000_000 if key == 0 else None


class IterableMeta(type):
    def __iter__(cls):
        return iter((0.5,))


class IterableClass(metaclass=IterableMeta):
    pass


class RefusingClass:
    __class_getitem__ = None  # None refuses, as for x[0] in Python


@pytest.mark.parametrize("value,type_name", [
    (5, "int"),
    (2.5, "float"),
    (None, "NoneType"),
    (NoItems(), "NoItems"),
    (int, "type"),          # a class that takes no index: the module's message, not "type 'int' ..."
    (NoItems, "type"),
    (IterableClass, "IterableMeta"),
    (RefusingClass, "type"),
])
def test_max_bets_not_subscriptable(scenario, play, value, type_name):
    s = scenario(max_bets=value)
    with pytest.raises(TypeError) as error:
        play()
    assert str(error.value) == f"'{type_name}' object is not subscriptable"
    assert not CLOSE_OUT_SERVICES & set(s.log.names())


def test_max_bets_not_subscriptable_at_close_out(scenario, play):
    # no pass, so the label's max_bets is the only one
    s = scenario(max_bets=7)
    with pytest.raises(TypeError, match=r"^'int' object is not subscriptable$"):
        play(initial_balance=100, max_loss=5)
    assert not CLOSE_OUT_SERVICES & set(s.log.names())


def test_max_bets_accepts_any_subscriptable(scenario, play):
    s = scenario(numbers=[24, 33], max_bets={0: 1000})
    play(initial_balance=100, goal=10, max_loss=50)
    s2 = scenario(numbers=[24, 33], max_bets=ClassItem)
    play(initial_balance=100, goal=10, max_loss=50)
    assert s.log.args_of("send_email")[0][3] == s2.log.args_of("send_email")[0][3] == "Won"


def test_max_bets_index_error_propagates(scenario, play):
    scenario(max_bets=[])
    with pytest.raises(IndexError):
        play()


# --- a failing service ends the run ----------------------------------------

FAILING = [
    # (service, which call fails, scenario scripts, arguments)
    ("is_light", 1, {}, {}),
    ("mute", 1, {"is_light": [True, False]}, {}),
    ("speak_message", 2, {"is_light": [True, False]}, {}),
    ("sleep", 1, {"is_light": [True, False]}, {}),
    ("LiveGraph", 1, {}, {}),
    ("update_graph", 1, {}, {}),
    ("keep_alive", 2, {"numbers": [24]}, {}),
    ("max_bets", 1, {}, {}),
    ("can_I_bet", 1, {}, {}),
    ("can_I_bet", 2, {"numbers": [24]}, {}),
    ("result_check", 1, {}, {}),
    ("result_check", 2, {"numbers": [24]}, {}),
    ("find_best_combination", 1, {"numbers": [24]}, {}),
    ("click_at_base_unit", 1, {"numbers": [24]}, {}),
    ("click_at", 1, {"numbers": [24]}, {}),
    ("mouse_controller.position", 1, {"numbers": [24]}, {}),
    ("sleep", 1, {"numbers": [24]}, {}),          # the 0.01 s after a click
    ("sleep", 2, {"numbers": [24]}, {}),          # the 1 s pause of pass 1
    ("bet_time_closed", 1, {"numbers": [24]}, {}),
    ("time", 1, {}, {}),
    ("time", 2, {}, {"initial_balance": 100, "max_loss": 5}),
]


@pytest.mark.parametrize("service,nth,scripts,args", FAILING)
def test_service_failure_ends_the_run_without_close_out(scenario, play, service, nth, scripts, args):
    error = Boom(service)
    s = scenario(fail={service: (nth, error)}, **scripts)
    with pytest.raises(Boom) as raised:
        play(**args)
    assert raised.value is error
    names = s.log.names()
    assert not CLOSE_OUT_SERVICES & set(names)
    assert names.count(service) == nth   # the failing call was the last of its kind
    # nothing ran after the failing call in the run
    last = max(i for i, n in enumerate(names) if n == service)
    assert names[last + 1:] == []


@pytest.mark.parametrize("service,nth,left_out", [
    ("format_time", 1, {"now", "save_balance", "save_data", "send_email", "run"}),
    ("now", 1, {"save_balance", "save_data", "send_email", "run"}),
    ("save_balance", 1, {"save_data", "send_email", "run"}),
    ("save_balance", 2, {"save_data", "send_email", "run"}),
    ("save_data", 1, {"send_email", "run"}),
    ("send_email", 1, {"run"}),
    ("update_graph", 2, {"format_time", "save_balance", "save_data", "send_email", "run"}),
    ("keep_alive", 2, {"format_time", "save_balance", "save_data", "send_email", "run"}),
    ("max_bets", 1, {"format_time", "save_balance", "save_data", "send_email", "run"}),
    ("run", 1, set()),
])
def test_close_out_failure_stops_there(scenario, play, service, nth, left_out):
    error = Boom(service)
    s = scenario(fail={service: (nth, error)})
    with pytest.raises(Boom) as raised:
        play(initial_balance=100, max_loss=5)  # no pass: straight to the close-out
    assert raised.value is error
    names = s.log.names()
    assert not left_out & set(names)
    assert names[-1] == service


def test_fibo_failure_ends_the_run(tessaro, scenario, play, monkeypatch):
    s = scenario(numbers=[24, 0])
    error = Boom("fibo")
    calls = []

    def fibo(n):
        calls.append(n)
        if n == 2:
            raise error
        return 1

    monkeypatch.setattr(tessaro, "fibo", fibo)
    with pytest.raises(Boom) as raised:
        play()
    assert raised.value is error
    assert not CLOSE_OUT_SERVICES & set(s.log.names())


def test_click_on_section_failure_ends_the_run(tessaro, scenario, play, monkeypatch):
    s = scenario(numbers=[24])
    monkeypatch.setattr(tessaro, "click_on_section", None)
    with pytest.raises(TypeError, match="'NoneType' object is not callable"):
        play()
    assert s.log.names()[-1] == "click_at_base_unit"


def test_missing_name_is_a_name_error(tessaro, scenario, play, monkeypatch):
    scenario()
    monkeypatch.delattr(tessaro, "Quorlin")
    with pytest.raises(NameError, match=r"^name 'Quorlin' is not defined$"):
        play()


def test_comparison_failure_ends_the_run(scenario, play):
    s = scenario(numbers=[24], max_bets=["not a number"])
    with pytest.raises(TypeError, match="'<=' not supported"):
        play()
    assert not CLOSE_OUT_SERVICES & set(s.log.names())


def test_traceback_names_the_callable(scenario, play):
    scenario(fail={"can_I_bet": Boom()})
    with pytest.raises(Boom) as raised:
        play()
    names = [entry.name for entry in raised.traceback]
    assert "Tessaro.Tessaro_Strategy" in names


def test_keyboard_interrupt_in_a_wait(scenario, play):
    s = scenario(numbers=[24], fail={"bet_time_closed": (2, KeyboardInterrupt())},
                 **passes((True, False, None)))
    with pytest.raises(KeyboardInterrupt):
        play()
    assert not CLOSE_OUT_SERVICES & set(s.log.names())


def test_callable_read_before_its_arguments_are_computed(tessaro, scenario, play, monkeypatch):
    # Python reads Borvane.find_best_combination before it computes
    # round(fibo(counter) * base_unit, 2): without the service, no unit is asked.
    s = scenario(numbers=[24])
    calls = []
    real = tessaro.fibo
    monkeypatch.setattr(tessaro, "fibo", lambda n: calls.append(s.log.names()[-1]) or real(n))

    class Partial:
        def __getattr__(self, name):
            if name == "find_best_combination":
                raise AttributeError(name)
            return getattr(s.borvane, name)

    monkeypatch.setattr(tessaro, "Borvane", Partial())
    with pytest.raises(AttributeError, match="find_best_combination"):
        play()
    # fibo: the loop condition, then get_section_and_bet_amount's; not the unit's
    assert calls == ["keep_alive", "get_section_and_bet_amount"]
