"""Anything but the stock generator, the module's own simulator or plain
money values makes the callables take the literal calls."""
import _random
import fractions
import random

import pytest

from bench import model

ARGS = (0.5, 100, 10, 50)


class Counter:
    def __init__(self):
        self.calls = 0

    def count(self):
        self.calls += 1


def counting(counter, function):
    def wrapper(*args):
        counter.calls += 1
        return function(*args)
    return wrapper


def patch_module_randint(monkeypatch, counter):
    monkeypatch.setattr(random, "randint", counting(counter, random.randint))


def patch_class(name):
    def patch(monkeypatch, counter):
        monkeypatch.setattr(random.Random, name, counting(counter, getattr(random.Random, name)))
    return patch


def patch_instance_getrandbits(monkeypatch, counter):
    monkeypatch.setattr(random._inst, "getrandbits", counting(counter, random._inst.getrandbits))


def patch_subclass_instance(monkeypatch, counter):
    class Sub(random.Random):
        def getrandbits(self, k):
            counter.calls += 1
            return super().getrandbits(k)
    sub = Sub()
    sub.setstate(random.getstate())
    monkeypatch.setattr(random, "_inst", sub)
    monkeypatch.setattr(random, "randint", sub.randint)
    monkeypatch.setattr(random, "getstate", sub.getstate)
    monkeypatch.setattr(random, "seed", sub.seed)


def patch_base_getrandbits(monkeypatch, counter):
    # a Python-level getrandbits on the class hides the C method
    monkeypatch.setattr(random.Random, "getrandbits", counting(counter, _random.Random.getrandbits))


def patch_code(name):
    """Swaps the code of a function of random.py for one that also counts its
    calls (through a name of the random module's own globals); the function
    object, its name and its qualname stay."""
    def patch(monkeypatch, counter):
        function = getattr(random.Random, name)
        source = {
            "randint": "def f(self, a, b):\n    _count()\n    return self.randrange(a, b+1)",
            "randrange": "def f(self, start, stop=None, step=_ONE):\n    _count()\n"
                         "    return _index(start) + self._randbelow(_index(stop) - _index(start))",
            "_randbelow": "def f(self, n):\n    _count()\n    r = self.getrandbits(6)\n"
                          "    while r >= n:\n        r = self.getrandbits(6)\n    return r",
        }[name]
        scope = {}
        exec(source, vars(random), scope)
        monkeypatch.setattr(random, "_count", counter.count, raising=False)
        monkeypatch.setattr(function, "__code__",
                            scope["f"].__code__.replace(co_name=function.__code__.co_name,
                                                        co_qualname=function.__code__.co_qualname))
    return patch


class CountedStep:
    """randrange's default step, counted where randrange takes its index."""

    def __init__(self, counter):
        self.counter = counter

    def __index__(self):
        self.counter.calls += 1
        return 1


def patch_randrange_defaults(monkeypatch, counter):
    monkeypatch.setattr(random.Random.randrange, "__defaults__", (None, CountedStep(counter)))


def patch_module_index(monkeypatch, counter):
    monkeypatch.setattr(random, "_index", counting(counter, random._index))


def patch_instance_class(monkeypatch, counter):
    class Sub(random.Random):
        def getrandbits(self, k):
            counter.calls += 1
            return super().getrandbits(k)
    monkeypatch.setattr(random._inst, "__class__", Sub)


PATCHES = {
    "randint code": patch_code("randint"),
    "randrange code": patch_code("randrange"),
    "_randbelow code": patch_code("_randbelow"),
    "randrange defaults": patch_randrange_defaults,
    "module _index": patch_module_index,
    "instance class": patch_instance_class,
    "module randint": patch_module_randint,
    "class randrange": patch_class("randrange"),
    "class _randbelow": patch_class("_randbelow"),
    "class getrandbits": patch_base_getrandbits,
    "instance getrandbits": patch_instance_getrandbits,
    "subclass instance": patch_subclass_instance,
}


@pytest.mark.parametrize("patch", PATCHES.values(), ids=PATCHES.keys())
def test_replaced_generator_parts_are_called(tessaro, stock_random, monkeypatch, patch):
    counter = Counter()
    patch(monkeypatch, counter)
    random.seed(8)
    expected = [model.simulate(*ARGS, randint=random.randint) for _ in range(5)]
    expected_calls, expected_state = counter.calls, random.getstate()
    assert expected_calls > 0
    counter.calls = 0
    random.seed(8)
    assert [tessaro.Tessaro_Simulator(*ARGS) for _ in range(5)] == expected
    assert (counter.calls, random.getstate()) == (expected_calls, expected_state)
    counter.calls = 0
    random.seed(8)
    tessaro.Tessaro_Percentage(*ARGS, None, True)
    assert counter.calls > expected_calls


def test_class_randint_after_import_is_not_what_randint_calls(tessaro, stock_random, monkeypatch):
    # random.randint stays bound to the function of import time
    counter = Counter()
    patch_class("randint")(monkeypatch, counter)
    random.seed(8)
    expected = [model.simulate(*ARGS, randint=random.randint) for _ in range(5)], random.getstate()
    random.seed(8)
    assert ([tessaro.Tessaro_Simulator(*ARGS) for _ in range(5)], random.getstate()) == expected
    assert counter.calls == 0


def test_rebound_random_module(tessaro, scripted):
    fake = scripted([5] * 1000)
    assert tessaro.Tessaro_Percentage(1, 100, 30, 50, None, True) == 100.0
    assert len(fake.calls) == 1000


class Sixty(float):
    pass


@pytest.mark.parametrize("args", [
    (fractions.Fraction(1, 8), 100, 10, 50),
    (True, 100, 10, 50),
    (1, 2**40, 10, 50),
    (1, 100, 10, 2**70),
    (Sixty(0.5), 100, 10, 50),
    (0.5, fractions.Fraction(2001, 20), 10, 50),
], ids=["Fraction", "bool", "big balance", "huge limit", "float subclass", "Fraction balance"])
def test_other_money_types_follow_the_rules(tessaro, stock_random, args):
    random.seed(4)
    expected = [model.simulate(*args, randint=random.randint) for _ in range(5)], random.getstate()
    random.seed(4)
    assert ([tessaro.Tessaro_Simulator(*args) for _ in range(5)], random.getstate()) == expected


def test_rebound_simulator_is_called_for_every_run(tessaro, monkeypatch):
    calls = []
    monkeypatch.setattr(tessaro, "Tessaro_Simulator", lambda *a: calls.append(a) or "yes")
    assert tessaro.Tessaro_Percentage(*ARGS, "u", True) == 100.0
    assert calls == [ARGS] * 1000


def test_simulator_rebound_between_estimates(tessaro, stock_random, monkeypatch):
    random.seed(2)
    native = tessaro.Tessaro_Percentage(*ARGS, None, True), random.getstate()
    own = tessaro.Tessaro_Simulator
    monkeypatch.setattr(tessaro, "Tessaro_Simulator", lambda *a: own(*a))
    random.seed(2)
    assert (tessaro.Tessaro_Percentage(*ARGS, None, True), random.getstate()) == native
