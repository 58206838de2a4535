"""Why a call of the analysis took the native road or the literal one, as the
module says it with TESSARO_EXPLAIN set at load: every condition that must
refuse the native road names its own reason, and the stock set-up is
permitted."""
import os
import subprocess
import sys

import pytest

SIMULATE = "Tessaro.Tessaro_Simulator(0.1, 100, 10, 50)"
ESTIMATE = "Tessaro.Tessaro_Percentage(0.1, 100, 10, 50, 'u', True)"

CASES = [
    # (what is done before the load, after it, the call, the answer)
    ("", "", SIMULATE, "Tessaro_Simulator: native"),
    ("", "", ESTIMATE, "Tessaro_Percentage: native"),
    ("", "from fractions import Fraction", "Tessaro.Tessaro_Simulator(Fraction(1, 10), 100, 10, 50)",
     "Tessaro_Simulator: money not native"),
    ("", "", "Tessaro.Tessaro_Percentage(0.1, 100, 10**30, 50, 'u', True)", "Tessaro_Percentage: money not native"),
    ("", "sys.setprofile(lambda *a: None)", SIMULATE, "Tessaro_Simulator: observed"),
    ("", "sys.settrace(lambda *a: None)", ESTIMATE, "Tessaro_Percentage: observed"),
    ("", "Tessaro.random = types.SimpleNamespace(randint=random.randint)", SIMULATE,
     "Tessaro_Simulator: random changed"),
    ("", "random._inst.getrandbits = random._inst.getrandbits", ESTIMATE, "Tessaro_Percentage: random changed"),
    ("", "Tessaro.Tessaro_Simulator = lambda *args: 'yes'", ESTIMATE, "Tessaro_Percentage: simulator replaced"),
    ("random.Random._randbelow = random.Random._randbelow_without_getrandbits", "", SIMULATE,
     "Tessaro_Simulator: no stock generator"),
    ("stock_range = builtins.range; builtins.range = lambda *args: stock_range(*args)", "", ESTIMATE,
     "Tessaro_Percentage: range replaced"),
    ("stock_round = builtins.round; builtins.round = lambda x, n=None: stock_round(x, n)", "", SIMULATE,
     "Tessaro_Simulator: round replaced"),
    ("stock_round = builtins.round; builtins.round = lambda x, n=None: stock_round(x, n)", "", ESTIMATE,
     "Tessaro_Percentage: round replaced"),
    # The first pass's simulator puts the module's own back and answers with
    # an object whose comparison gives 1: from then on the count is a Python
    # object, which native passes cannot add to.
    ("", "own = Tessaro.Tessaro_Simulator; odd = type('Odd', (), {'__eq__': lambda self, other: 1})(); "
         "Tessaro.Tessaro_Simulator = lambda *args: setattr(Tessaro, 'Tessaro_Simulator', own) or odd", ESTIMATE,
     "Tessaro_Percentage: count is an object"),
]


def explained(before, after, call):
    """The answer the module gives for `call`, in a fresh process."""
    script = "\n".join(["import builtins, random, sys, types", before, "import Tessaro", "random.seed(5)", after,
                        call])
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p), TESSARO_EXPLAIN="1")
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env)
    assert done.returncode == 0, done.stderr[-3000:]
    return [line.removeprefix("Tessaro: ") for line in done.stderr.splitlines() if line.startswith("Tessaro: ")]


@pytest.mark.parametrize("before, after, call, answer", CASES, ids=[case[3] for case in CASES])
def test_each_call_says_why(before, after, call, answer):
    assert explained(before, after, call)[-1:] == [answer]


LOAD_CASES = [
    # (what is done to `random` before the load, the load's answer)
    ("", "stock generator"),
    ("random.Random._randbelow = random.Random._randbelow_without_getrandbits",
     "the generator's methods are replaced"),
    ("random.randint = random.Random().randint", "randint is not the stock generator's"),
    ("random.__dict__[1] = 1", "random's namespace has keys that are not str"),
    ("random.Random.getrandbits = lambda self, k: 0", "the generator's methods are replaced"),
    ("random._inst.getrandbits = random._inst.getrandbits", "the generator's methods are replaced"),
]


@pytest.mark.parametrize("before, answer", LOAD_CASES, ids=[case[1] for case in LOAD_CASES])
def test_the_load_says_what_it_found_of_the_generator(before, answer):
    assert [line for line in explained(before, "", SIMULATE) if line.startswith("load: ")] == [f"load: {answer}"]


def test_silent_without_the_setting():
    env = {k: v for k, v in os.environ.items() if k != "TESSARO_EXPLAIN"}
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    done = subprocess.run([sys.executable, "-c", f"import Tessaro\n{SIMULATE}\n{ESTIMATE}"], capture_output=True,
                          text=True, env=env)
    assert done.returncode == 0 and "Tessaro:" not in done.stderr
