"""The native paths stand in for the rules only where no Python code that the
rules run could tell: with a replaced round or range, a profile or trace
function, a namespace key that is a str subclass, the module's answers, the
generator's state and every Python call they make are those of the rules in
plain Python (bench/model.py)."""
import random
import sys
import threading

import pytest

from bench import model
from support import run_python

ARGS = (0.5, 100, 10, 50)
INT_ARGS = (1, 100, 10, 50)

# --- round and range replaced in builtins before the load --------------------

REPLACED_BUILTINS = """
import builtins, json, pathlib, random, sys
sys.path.insert(0, {root!r})
from bench import model

stock_round, stock_range = builtins.round, builtins.range
calls = {{"round": 0, "range": []}}

def round(x, digits=None):  # rounds money to one digit where the rules ask for two
    calls["round"] += 1
    return stock_round(x, 1 if digits == 2 else digits)

def range(*args):
    calls["range"].append(list(args))
    return stock_range(*args)

builtins.round, builtins.range = round, range
import Tessaro

def measure(call):
    random.seed(3)
    calls["round"], calls["range"] = 0, []
    value = call()
    return [value, calls["round"], calls["range"], list(random.getstate()[1])]

runs = lambda simulate, args: [simulate(*args) for _ in stock_range(5)]
cases = []
for args in ({int_args!r}, {args!r}):
    cases.append([measure(lambda: runs(Tessaro.Tessaro_Simulator, args)),
                  measure(lambda: runs(lambda *a: model.simulate(*a, randint=random.randint), args))])
    cases.append([measure(lambda: Tessaro.Tessaro_Percentage(*args, None, True)),
                  measure(lambda: model.percentage(*args, randint=random.randint))])
cases.append([measure(lambda: Tessaro.fibo(10)), measure(lambda: model.fibo(10))])
print(json.dumps(cases))
"""


def test_round_and_range_replaced_before_the_load():
    import json
    import pathlib
    root = str(pathlib.Path(__file__).resolve().parent.parent.parent)
    result = run_python(REPLACED_BUILTINS.format(root=root, args=ARGS, int_args=INT_ARGS), timeout=300)
    assert result.returncode == 0, result.stderr[-2000:]
    for module, rules in json.loads(result.stdout.splitlines()[-1]):
        assert module[:3] == rules[:3]  # the value, the calls of round, the calls of range
        assert module[3] == rules[3]    # the generator's state


# --- profile and trace functions ----------------------------------------------

RANDINT_CODE = random.Random.randint.__code__


class ReseedingHook:
    """A profile or trace function that counts the calls of randint and
    reseeds the generator at the 20th: the rules' result depends on it."""

    def __init__(self):
        self.calls = 0

    def __call__(self, frame, event, arg):
        if event == "call":
            self.started(frame.f_code)

    def started(self, code, offset=0):
        if code is RANDINT_CODE:
            self.calls += 1
            if self.calls == 20:
                random.seed(99)


def in_this_thread(setter, unset):
    def run(call, hook):
        setter(hook)
        try:
            return call()
        finally:
            unset(None)
    return run


def in_a_new_thread(setter, unset):
    def run(call, hook):
        out = []
        setter(hook)
        try:
            thread = threading.Thread(target=lambda: out.append(call()))
            thread.start()
            thread.join()
        finally:
            unset(None)
        return out[0]
    return run


def as_monitoring_tool(call, hook):
    monitoring = sys.monitoring
    tool, start = monitoring.PROFILER_ID, monitoring.events.PY_START
    monitoring.use_tool_id(tool, "reseeding")
    try:
        monitoring.register_callback(tool, start, hook.started)
        monitoring.set_events(tool, start)
        return call()
    finally:
        monitoring.set_events(tool, 0)
        monitoring.register_callback(tool, start, None)
        monitoring.free_tool_id(tool)


HOOKS = {
    "sys.monitoring": as_monitoring_tool,
    "sys.setprofile": in_this_thread(sys.setprofile, sys.setprofile),
    "sys.settrace": in_this_thread(sys.settrace, sys.settrace),
    "threading.setprofile": in_a_new_thread(threading.setprofile, threading.setprofile),
    "threading.settrace_all_threads": in_this_thread(threading.settrace_all_threads,
                                                     threading.settrace_all_threads),
}
CALLS = {
    "simulator": (lambda t: [t.Tessaro_Simulator(*ARGS) for _ in range(5)],
                  lambda: [model.simulate(*ARGS, randint=random.randint) for _ in range(5)]),
    "estimate": (lambda t: t.Tessaro_Percentage(*ARGS, None, True),
                 lambda: model.percentage(*ARGS, randint=random.randint)),
}


@pytest.mark.parametrize("call", CALLS.keys())
@pytest.mark.parametrize("hook", HOOKS.keys())
def test_hooks_see_every_call_of_the_rules(tessaro, stock_random, hook, call):
    run = HOOKS[hook]
    module_call, rules_call = CALLS[call]

    def observed(call):
        seen = ReseedingHook()
        random.seed(8)
        value = run(call, seen)
        return value, seen.calls, random.getstate()
    rules = observed(rules_call)
    assert rules[1] > 20
    assert observed(lambda: module_call(tessaro)) == rules


# --- a namespace key that is a str subclass ----------------------------------

class Collider(str):
    """A key hashed as `name`: every lookup of that name in a namespace that
    holds it compares the two, which runs this __eq__."""

    compared = 0

    def __new__(cls, name):
        key = super().__new__(cls, "collider")
        key.name = name
        return key

    def __hash__(self):
        return hash(self.name)

    def __eq__(self, other):
        Collider.compared += 1
        return False


def put_collider(namespace, name):
    """A Collider for `name` in `namespace`, where the name's own key, when
    there is one, is probed after it; returns the key."""
    present = name in namespace
    value = namespace.pop(name, None)
    key = Collider(name)
    namespace[key] = None
    if present:
        namespace[name] = value
    return key


@pytest.fixture
def shadowed(tessaro):
    """A Collider for "random" in the module's namespace, for the test."""
    namespace = vars(tessaro)
    key = put_collider(namespace, "random")
    Collider.compared = 0
    yield
    del namespace[key]  # found by identity


def counting_randint(counter):
    def randint(a, b):
        counter.append(1)
        return random.randint(a, b)
    return randint


NAMESPACES = {
    "the module's globals": (lambda tessaro: vars(tessaro), "random"),
    "random's namespace": (lambda tessaro: vars(random), "randint"),
    "the generator's attributes": (lambda tessaro: vars(random._inst), "_randbelow"),
}


@pytest.mark.parametrize("namespace", NAMESPACES.keys())
def test_a_key_added_between_calls_is_seen(tessaro, stock_random, namespace):
    # The check of a namespace's keys is remembered from call to call: a
    # str subclass key put in after a native call makes the next call take
    # the literal path, and taking it out leaves the answers as they were.
    get, name = NAMESPACES[namespace]
    space = get(tessaro)
    estimate = lambda: (tessaro.Tessaro_Percentage(*ARGS, None, True), random.getstate())  # noqa: E731
    spins = []
    random.seed(5)
    rules = model.percentage(*ARGS, randint=counting_randint(spins)), random.getstate()
    random.seed(5)
    assert estimate() == rules  # native, the namespace's keys checked
    key = put_collider(space, name)
    try:
        random.seed(5)
        Collider.compared = 0
        assert estimate() == rules
        assert Collider.compared >= len(spins)  # the name looked up at every spin: literal
    finally:
        del space[key]
    random.seed(5)
    Collider.compared = 0
    assert estimate() == rules
    assert Collider.compared == 0


@pytest.mark.parametrize("call", ["simulator", "estimate"])
def test_lookups_among_str_subclass_keys_are_made(tessaro, stock_random, shadowed, call):
    spins = []
    random.seed(5)
    if call == "simulator":
        rules = [model.simulate(*ARGS, randint=counting_randint(spins)) for _ in range(5)], random.getstate()
    else:
        rules = model.percentage(*ARGS, randint=counting_randint(spins)), random.getstate()
    random.seed(5)
    Collider.compared = 0
    module_call = CALLS[call][0]
    assert (module_call(tessaro), random.getstate()) == rules
    assert Collider.compared == len(spins)  # one lookup of `random` a spin
