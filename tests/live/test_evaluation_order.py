"""Python's order of evaluation in every callable: money, screen and number
values whose operators write each operation to a log drive the module and a
plain-Python version of the same rules, and the two logs must be the same,
operation for operation. Operands are evaluated left to right, a callable is
read before its arguments, and each list of numbers is tested once."""
import itertools

import pytest

from bench import model
from fakehost import reference, scripted
from fakehost.scripted import SENDER
from support import CLICK_GROUPS


class Logged:
    """A number that logs every operation made on it (with the other operand)
    and whose arithmetic results log in turn."""

    def __init__(self, value, log):
        self.value = value
        self.log = log

    def __repr__(self):
        return f"L({self.value!r})"

    def _note(self, op, *others):
        self.log.append((op, repr(self), *map(repr, others)))

    def _wrap(self, value):
        return Logged(value, self.log)

    @staticmethod
    def _plain(other):
        return other.value if isinstance(other, Logged) else other

    def _arith(name, fn, reflected=False):  # noqa: N805 - a class-body factory
        def method(self, other):
            self._note(name, other)
            a, b = (self._plain(other), self.value) if reflected else (self.value, self._plain(other))
            return self._wrap(fn(a, b))
        return method

    def _compare(name, fn):  # noqa: N805
        def method(self, other):
            self._note(name, other)
            return fn(self.value, self._plain(other))
        return method

    __add__ = _arith("add", lambda a, b: a + b)
    __radd__ = _arith("radd", lambda a, b: a + b, True)
    __sub__ = _arith("sub", lambda a, b: a - b)
    __rsub__ = _arith("rsub", lambda a, b: a - b, True)
    __mul__ = _arith("mul", lambda a, b: a * b)
    __rmul__ = _arith("rmul", lambda a, b: a * b, True)
    __truediv__ = _arith("truediv", lambda a, b: a / b)
    __rtruediv__ = _arith("rtruediv", lambda a, b: a / b, True)
    __eq__ = _compare("eq", lambda a, b: a == b)
    __ne__ = _compare("ne", lambda a, b: a != b)
    __lt__ = _compare("lt", lambda a, b: a < b)
    __le__ = _compare("le", lambda a, b: a <= b)
    __gt__ = _compare("gt", lambda a, b: a > b)
    __ge__ = _compare("ge", lambda a, b: a >= b)

    def __hash__(self):
        return hash(self.value)

    def __round__(self, ndigits=None):
        self._note("round", ndigits)
        return self._wrap(round(self.value, ndigits))

    def __index__(self):
        self._note("index")
        return int(self.value)

    __int__ = __index__


def as_text(log):
    """The log as text, taken after the run: comparing entries that hold
    logged values would log the comparison itself."""
    return [repr(entry) for entry in log]


# --- the rules in plain Python, for the callables that have no model ---------

def get_section_and_bet_amount(L, result, base_unit, counter=1):
    if any(result == k for k in reference.TIER):
        section, chips = "tier", 6
    elif any(result == k for k in reference.ORPHELINS):
        section, chips = "orphelins", 5
    else:
        section, chips = "voisins", 9
    return section, round(L("fibo")(counter) * chips * base_unit, 2)


GROUPS = [(tables, [points[s] for s in ("tier", "orphelins", "voisins")], other)
          for tables, points, other in CLICK_GROUPS]


def click_on_section(L, casino, table, section):
    screen_width, screen_height = L("pyautogui").size()
    for tables, points, other in GROUPS:
        if any(table == name for name in tables):
            break
    for name, point in zip(("tier", "orphelins", "voisins"), points):
        if section == name:
            break
    else:
        if other is None:
            return "error"
        point = other
    x = point[0] * screen_width / 1366
    y = point[1] * screen_height / 768
    L("Borvane").click_at(x, y)
    L("Borvane").mouse_controller.position = (screen_width / 2, screen_height / 2)
    return None


def optimal_base_unit(L, casino, table, currency, initial_balance, goal, max_loss, username):
    estimates = []
    base_units = L("Borvane").get_base_units(casino, table, currency)
    for base_unit in base_units:
        if base_unit <= goal and base_unit <= initial_balance and base_unit <= max_loss:
            estimates.append(L("Tessaro_Percentage")(base_unit, initial_balance, goal, max_loss, username, True))
        else:
            estimates.append(0.0)
    max_percentage = max(estimates)
    index = estimates.index(max_percentage)
    return base_units[index], max_percentage


# --- the two sides ------------------------------------------------------------

def lookup_in(module):
    import builtins

    def L(name):
        return module.__dict__[name] if name in module.__dict__ else getattr(builtins, name)
    return L


def both(run, sides=("module", "rules")):
    """run(side, log) with side "module" and then "rules": each side's log
    and the repr of its end. A run may log to a list of its own instead, by
    returning (end, log)."""
    logs = []
    for side in sides:
        log = []
        end = run(side, log)
        if isinstance(end, tuple) and len(end) == 2 and isinstance(end[1], list):
            end, log = end
        logs.append((as_text(log), repr(end)))
    return logs


@pytest.mark.parametrize("n", [1, 2, 5, 0, -3])
def test_fibo(tessaro, n):
    module, rules = both(lambda side, log: (tessaro.fibo if side == "module" else model.fibo)(Logged(n, log)))
    assert module == rules


@pytest.mark.parametrize("result", [33, 17, 0, 26, 40])
@pytest.mark.parametrize("base_unit", [1, 0.25])
def test_get_section_and_bet_amount(tessaro, result, base_unit):
    def run(side, log):
        args = (Logged(result, log), Logged(base_unit, log), 3)
        if side == "module":
            return tessaro.get_section_and_bet_amount(*args)
        return get_section_and_bet_amount(lookup_in(tessaro), *args)
    module, rules = both(run)
    assert module == rules


@pytest.mark.parametrize("table, section", [
    ("Roulette", "tier"), ("Ruleta en Espanol", "other"), ("Pragmatic Roulette Classic", "voisins"),
    ("Live88 Roulette 1", "orphelins"), ("StakeUs Roulette", "x"),
])
def test_click_on_section(tessaro, monkeypatch, table, section):
    def run(side, log):
        s = scripted.Scenario(spy=False)
        s.log = s.borvane._log = log
        s.screen._size = (Logged(683, log), Logged(384, log))
        s.install(monkeypatch, tessaro)
        args = ("casino", Logged(table, log), Logged(section, log))
        if side == "module":
            return tessaro.click_on_section(*args)
        return click_on_section(lookup_in(tessaro), *args)
    module, rules = both(run)
    assert module == rules
    assert ("'click_at'" in str(module[0])) == (section != "x")


def test_the_parking_point_divides_the_width_first(tessaro, monkeypatch):
    def run(side, log):
        s = scripted.Scenario(spy=False)
        s.borvane._log = log
        s.screen._size = (Logged(683, log), Logged(384, log))
        s.install(monkeypatch, tessaro)
        tessaro.click_on_section("c", "Roulette", "tier")
        return None
    [(module, _)] = both(run, sides=("module",))
    divisions = [entry for entry in module if "truediv" in entry]
    assert divisions[-2:] == ["('truediv', 'L(683)', '2')", "('truediv', 'L(384)', '2')"]


LIVE_CASES = {
    # a won run with a first hit on "tier", then a loss
    "won": dict(numbers=[24, 24, 0, 10], args=dict(base_unit=1, initial_balance=100, goal=10, max_loss=50)),
    # stopped by the loss margin: the close-out's "Lost" test
    "lost": dict(numbers=[0, 5] * 10,
                 args=dict(base_unit=2, initial_balance=100, goal=500, max_loss=40)),
    # every settlement branch: orphelins 1 and 20, voisins corner, trio and split, losses
    "settlements": dict(numbers=[20, 1, 17, 20, 0, 26, 2, 35, 0, 33, 33, 5],
                        args=dict(base_unit=0.5, initial_balance=1000, goal=65, max_loss=900)),
    # stopped by the table maximum
    "table limit": dict(numbers=[0, 5] * 5, max_bets=(2,),
                        args=dict(base_unit=1, initial_balance=1000, goal=500, max_loss=900)),
}


@pytest.mark.parametrize("case", LIVE_CASES)
def test_tessaro_strategy(tessaro, case):
    spec = LIVE_CASES[case]

    def run(side, _):
        s = scripted.Scenario(max_passes=100)
        log = s.log  # the host's calls and the operations in one log
        s.borvane._numbers.script = [Logged(n, log) for n in spec["numbers"]]
        s.borvane._max_bets = tuple(Logged(m, log) for m in spec.get("max_bets", (10 ** 6,)))
        money = {k: Logged(v, log) for k, v in spec["args"].items()}
        args = scripted.arguments(**money)
        with s.installed(tessaro):
            try:
                if side == "module":
                    return tessaro.Tessaro_Strategy(*args), log
                return reference.tessaro_strategy(tessaro, *args, sender=SENDER), log
            except scripted.ScriptExhausted as end:
                return end, log
    module, rules = both(run)
    assert module == rules
    assert module[1] == "None"  # each case ends through the loop's condition


SIMULATOR_CASES = [
    (1, 100, 10, 50, [5, 1, 9]),
    (0.25, 100.004, 5, 50, [0, 0, 0, 5, 2, 14]),
    (1, 100, 0, 50, []),
    (2, 100, 10, 5, []),
    (1, 100, 10, 50, [0] * 6),
]


def draws_of(numbers):
    source = itertools.cycle(numbers or [0])
    return lambda a, b: next(source)


@pytest.mark.parametrize("base_unit, initial_balance, goal, max_loss, numbers", SIMULATOR_CASES)
def test_tessaro_simulator(tessaro, monkeypatch, base_unit, initial_balance, goal, max_loss, numbers):
    def run(side, log):
        money = [Logged(v, log) for v in (base_unit, initial_balance, goal, max_loss)]
        randint = draws_of(numbers)
        if side == "module":
            monkeypatch.setattr(tessaro, "random", type("R", (), {"randint": staticmethod(randint)}))
            return tessaro.Tessaro_Simulator(*money)
        return model.simulate(*money, randint)
    module, rules = both(run)
    assert module == rules


def test_tessaro_percentage(tessaro, monkeypatch):
    def run(side, log):
        money = [Logged(v, log) for v in (1, 100, 3, 50)]
        randint = draws_of([5, 0, 1])
        if side == "module":
            monkeypatch.setattr(tessaro, "random", type("R", (), {"randint": staticmethod(randint)}))
            return tessaro.Tessaro_Percentage(*money, None, True)
        return model.percentage(*money, randint)
    module, rules = both(run)
    assert module == rules


def test_tessaro_optimal_base_unit(tessaro, monkeypatch, capsys):
    def run(side, log):
        def percentage(*args):
            log.append(("Tessaro_Percentage", repr(args)))
            return Logged(float(args[0].value * 10 % 7), log)
        candidates = [Logged(v, log) for v in (1, 2, 500, 5, 3)]
        host = type("Host", (), {"get_base_units": staticmethod(lambda *a: list(candidates))})
        monkeypatch.setattr(tessaro, "Borvane", host)
        monkeypatch.setattr(tessaro, "Tessaro_Percentage", percentage)
        args = ("c", "t", "EUR", *(Logged(v, log) for v in (100, 10, 50)), "user")
        if side == "module":
            return tessaro.Tessaro_Optimal_Base_Unit(*args)
        return optimal_base_unit(lookup_in(tessaro), *args)
    module, rules = both(run)
    assert module == rules


def test_settlement_tests_each_list_once(tessaro):
    # A 0 on an "orphelins" bet: 12 + 8 + 10 comparisons to settle it, and
    # 12 + 8 to choose the next section.
    def run(side, log):
        s = scripted.Scenario(numbers=[Logged(20, log), Logged(0, log)], max_passes=1)
        args = scripted.arguments(base_unit=1, initial_balance=100, goal=10, max_loss=50, liveStats=False)
        with s.installed(tessaro):
            with pytest.raises(scripted.RunawayRun):
                tessaro.Tessaro_Strategy(*args)
        return sum(1 for entry in log if entry[:2] == ("eq", "L(0)"))
    [(_, comparisons)] = both(run, sides=("module",))
    assert comparisons == "50"
