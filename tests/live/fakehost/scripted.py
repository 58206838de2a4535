"""A scripted stand-in for everything Tessaro_Strategy calls: Borvane, Quorlin,
time (a virtual clock), datetime (fixed at 5 March 2026), random and
pyautogui. Every call is recorded in one log, in order, as (name, args) or
(name, args, kwargs); the answers come from per-test scripts.

A Scenario holds one set of fakes and binds them in a module namespace
(Tessaro's, or a plain namespace for the reference model).
"""
import contextlib
import datetime as _datetime
import os

SENTINEL = object()

#: The sender address the module was built with (CMake cache variable
#: TESSARO_SUPPORT_MAILBOX); set the same environment variable for another build.
SENDER = os.environ.get("TESSARO_SUPPORT_MAILBOX", "support@tessaro.example")


class ScriptExhausted(Exception):
    """A script ran out of answers (the normal end of a scripted run that the
    loop's condition does not end)."""


class RunawayRun(Exception):
    """The run made more passes than the scenario allows."""


class Log(list):
    def names(self):
        return [entry[0] for entry in self]

    def args_of(self, name):
        return [entry[1] for entry in self if entry[0] == name]

    def count(self, name):  # noqa: D401 - list.count by name
        return sum(1 for entry in self if entry[0] == name)


class Answers:
    """Answers taken from a script in order, then `default` forever (or, with
    no default, ScriptExhausted). An exception instance in the script is raised."""

    def __init__(self, name, script=(), default=SENTINEL):
        self.name = name
        self.script = list(script)
        self.default = default

    def __call__(self):
        if self.script:
            value = self.script.pop(0)
        elif self.default is SENTINEL:
            raise ScriptExhausted(self.name)
        else:
            value = self.default
        if isinstance(value, BaseException):
            raise value
        return value


class Failures:
    """Exceptions to raise from named services: name -> exception, raised on
    the first call, or name -> (n, exception), raised on the n-th call (1-based)."""

    def __init__(self, spec):
        self.spec = dict(spec or {})
        self.calls = {}

    def check(self, name):
        if name not in self.spec:
            return
        self.calls[name] = self.calls.get(name, 0) + 1
        when = self.spec[name]
        n, error = when if isinstance(when, tuple) else (1, when)
        if self.calls[name] == n:
            raise error


class MouseController:
    def __init__(self, host):
        self._host = host

    @property
    def position(self):
        return None

    @position.setter
    def position(self, value):
        self._host._record("mouse_controller.position", (value,))


class ScriptedBorvane:
    """The host automation module, answering from scripts."""

    def __init__(self, log, failures, *, is_light=(), can_I_bet=(), bet_time_closed=(), numbers=(),
                 max_bets=(1_000_000,), plan=None, format_time=None):
        self._log = log
        self._failures = failures
        self._is_light = Answers("is_light", is_light, False)
        self._can_I_bet = Answers("can_I_bet", can_I_bet, True)
        self._bet_time_closed = Answers("bet_time_closed", bet_time_closed, True)
        self._numbers = Answers("result_check", numbers)
        self._max_bets = max_bets
        self._plan = plan
        self._format_time = format_time
        self.mouse_controller = MouseController(self)
        self.saved = []          # the objects handed to save_balance, as given

    def _record(self, name, args, kwargs=None):
        self._log.append((name, args) if kwargs is None else (name, args, kwargs))
        self._failures.check(name)

    def is_light(self, casino, table):
        self._record("is_light", (casino, table))
        return self._is_light()

    def mute(self, casino, table):
        self._record("mute", (casino, table))

    def speak_message(self):
        self._record("speak_message", ())

    def can_I_bet(self, casino, table):
        self._record("can_I_bet", (casino, table))
        return self._can_I_bet()

    def bet_time_closed(self, casino, table):
        self._record("bet_time_closed", (casino, table))
        return self._bet_time_closed()

    def result_check(self, casino, table, n):
        self._record("result_check", (casino, table, n))
        return self._numbers()

    def max_bets(self, casino, table):
        self._record("max_bets", (casino, table))
        return self._max_bets

    def find_best_combination(self, casino, table, currency, unit, version):
        self._record("find_best_combination", (casino, table, currency, unit, version))
        if self._plan is None:
            return {unit: 1}
        return self._plan(unit) if callable(self._plan) else self._plan

    def click_at_base_unit(self, casino, table, currency, chip, balance, initial_balance, version):
        self._record("click_at_base_unit", (casino, table, currency, chip, balance, initial_balance, version))

    def click_at(self, x, y):
        self._record("click_at", (x, y))

    def format_time(self, seconds):
        self._record("format_time", (seconds,))
        return f"{seconds} s" if self._format_time is None else self._format_time(seconds)

    def save_balance(self, values):
        self.saved.append(values)
        self._record("save_balance", (list(values),))

    def save_data(self, record):
        self._record("save_data", (record,))

    def send_email(self, *args, **kwargs):
        self._record("send_email", args, kwargs)


class Window:
    """The graph window of the scripted Quorlin."""

    def __init__(self, log, failures):
        self._log = log
        self._failures = failures
        self.lists = []          # the (xs, ys) objects of every update_graph

    def _record(self, name, args):
        self._log.append((name, args))
        self._failures.check(name)

    def update_graph(self, name, xs, ys, amount):
        self.lists.append((xs, ys))
        self._record("update_graph", (name, list(xs), list(ys), amount))

    def keep_alive(self):
        self._record("keep_alive", ())

    def run(self):
        self._record("run", ())


class ScriptedQuorlin:
    def __init__(self, log, failures):
        self._log = log
        self._failures = failures
        self.windows = []

    def LiveGraph(self, title, name, icon, initial_balance):
        self._log.append(("LiveGraph", (title, name, icon, initial_balance)))
        self._failures.check("LiveGraph")
        window = Window(self._log, self._failures)
        self.windows.append(window)
        return window


class VirtualTime:
    """time.time() and time.sleep() on a virtual clock; sleep advances it.
    `times` gives the answers of time() instead, in order."""

    def __init__(self, log, failures, start=1_000_000.0, times=None, max_passes=2000):
        self._log = log
        self._failures = failures
        self.now = start
        self._times = None if times is None else Answers("time", times)
        self._max_passes = max_passes
        self._passes = 0

    def time(self):
        self._log.append(("time", ()))
        self._failures.check("time")
        return self.now if self._times is None else self._times()

    def sleep(self, seconds):
        self._log.append(("sleep", (seconds,)))
        self._failures.check("sleep")
        self.now += seconds
        if seconds == 1:
            self._passes += 1
            if self._passes > self._max_passes:
                raise RunawayRun(f"more than {self._max_passes} passes")


class ScriptedRandom:
    def __init__(self, log, draws):
        self._log = log
        self._draws = Answers("randint", draws)

    def randint(self, a, b):
        self._log.append(("randint", (a, b)))
        return self._draws()


class Screen:
    """pyautogui with a fixed screen of the reference size."""

    def __init__(self, size=(1366, 768)):
        self._size = size

    def size(self):
        return self._size


def fixed_datetime(log, failures, when=(2026, 3, 5, 14, 30, 0)):
    """A datetime.datetime subclass whose now() is `when` (and is recorded)."""

    class datetime(_datetime.datetime):
        @classmethod
        def now(cls, tz=None):
            log.append(("now", ()))
            failures.check("now")
            return cls(*when)

    return datetime


def passes(*spec):
    """Flattens per-pass answers into the can_I_bet and bet_time_closed scripts.

    Each item is (bet, closed, reopen): can_I_bet's answer at the start of the
    pass, bet_time_closed's, and can_I_bet's in the result phase (asked only
    when `closed` is true; give None then). After the listed passes every
    answer is true.
    """
    can_i_bet, closed_answers = [], []
    for bet, closed, reopen in spec:
        can_i_bet.append(bet)
        closed_answers.append(closed)
        if closed:
            can_i_bet.append(reopen)
    return {"can_I_bet": can_i_bet, "bet_time_closed": closed_answers}


DEFAULT_ARGS = dict(
    casino="Casino Aurum",
    table="Roulette",
    currency="USD",
    base_unit=1,
    initial_balance=1000,
    goal=10_000,
    max_loss=900,
    number=7,
    to_addr="player@example.com",
    version="v2",
    liveStats=True,
)

ARG_ORDER = ("casino", "table", "currency", "base_unit", "initial_balance", "goal", "max_loss", "number",
             "to_addr", "version", "liveStats")


class Scenario:
    """One scripted host. Keyword arguments go to ScriptedBorvane, except
    `draws` (random.randint), `times`/`clock` (the virtual clock),
    `fail` (Failures), `max_passes`, `when` (the fixed date)."""

    def __init__(self, *, draws=(), times=None, clock=1_000_000.0, fail=None, max_passes=2000,
                 when=(2026, 3, 5, 14, 30, 0), spy=True, **borvane):
        self.log = Log()
        self.failures = Failures(fail)
        self.borvane = ScriptedBorvane(self.log, self.failures, **borvane)
        self.quorlin = ScriptedQuorlin(self.log, self.failures)
        self.time = VirtualTime(self.log, self.failures, clock, times, max_passes)
        self.random = ScriptedRandom(self.log, draws)
        self.datetime = fixed_datetime(self.log, self.failures, when)
        self.screen = Screen()
        self.spy = spy

    def bindings(self, module):
        names = {
            "Borvane": self.borvane,
            "Quorlin": self.quorlin,
            "time": self.time,
            "random": self.random,
            "datetime": self.datetime,
            "pyautogui": self.screen,
        }
        if self.spy:
            # get_section_and_bet_amount, recorded and passed on to the
            # module's own (the one bound when the scenario is installed).
            inner = module.get_section_and_bet_amount
            log = self.log

            def get_section_and_bet_amount(result, base_unit, counter=1):
                log.append(("get_section_and_bet_amount", (result, base_unit, counter)))
                return inner(result, base_unit, counter)

            names["get_section_and_bet_amount"] = get_section_and_bet_amount
        return names

    def install(self, monkeypatch, module):
        for name, value in self.bindings(module).items():
            monkeypatch.setattr(module, name, value)

    @contextlib.contextmanager
    def installed(self, module):
        """Binds the fakes in `module` and restores what was there after."""
        saved = {}
        missing = object()
        try:
            for name, value in self.bindings(module).items():
                saved[name] = module.__dict__.get(name, missing)
                setattr(module, name, value)
            yield self
        finally:
            for name, value in saved.items():
                if value is missing:
                    delattr(module, name)
                else:
                    setattr(module, name, value)

    def window(self):
        assert len(self.quorlin.windows) == 1
        return self.quorlin.windows[0]


def arguments(**overrides):
    args = dict(DEFAULT_ARGS, **overrides)
    return [args[name] for name in ARG_ORDER]
