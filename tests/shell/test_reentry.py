"""Callables that Python code re-enters (through a rebound name or a dunder of
an argument) end in RecursionError at the interpreter's limit, as the same
rules written in Python do, never in a crash; also in a thread with a small
stack. Each probe runs in a child process, so that a crash fails the test."""
import pytest

from support import run_python

PROBE = """
import sys, threading, types
import Tessaro

class Again:
    "An argument every operation of which calls the callable again."
    def __init__(self):
        self.call = None
    def again(self, *args):
        return self.call()
    __eq__ = __ne__ = __lt__ = __le__ = __gt__ = __ge__ = __round__ = again
    __mul__ = __rmul__ = __add__ = __radd__ = __sub__ = __rsub__ = __truediv__ = again
    __hash__ = object.__hash__

x = Again()
CASES = {
    "fibo": lambda: Tessaro.fibo(x),
    "get_section_and_bet_amount": lambda: Tessaro.get_section_and_bet_amount(x, 1),
    "click_on_section": lambda: Tessaro.click_on_section(x, x, x),
    "Tessaro_Strategy": lambda: Tessaro.Tessaro_Strategy("c", "t", "EUR", 1, x, 10, 50, 5, "a@b", "v", False),
    "Tessaro_Simulator": lambda: Tessaro.Tessaro_Simulator(0.5, x, 10, 50),
    "Tessaro_Percentage": lambda: Tessaro.Tessaro_Percentage(0.5, x, 10, 50, None, True),
    "Tessaro_Optimal_Base_Unit": lambda: Tessaro.Tessaro_Optimal_Base_Unit("c", "t", "EUR", 100, 10, 50, "u"),
    "simulator rebound to the estimate": lambda: Tessaro.Tessaro_Percentage(0.5, 100, 10, 50, None, True),
}
case = sys.argv[1]
x.call = CASES[case]
Tessaro.Borvane = types.SimpleNamespace(get_base_units=lambda *a: [x])
Tessaro.Tessaro_Simulator = (lambda *a: Tessaro.Tessaro_Percentage(*a, None, True)) \\
    if case == "simulator rebound to the estimate" else Tessaro.Tessaro_Simulator

def attempt(out):
    try:
        x.call()
    except RecursionError:
        out.append("RecursionError")
    else:
        out.append("returned")

main, small = [], []
attempt(main)
threading.stack_size(4 << 20)
thread = threading.Thread(target=attempt, args=(small,))
thread.start()
thread.join()
print(main[0], small[0], file=sys.stderr)
"""

CASES = ["fibo", "get_section_and_bet_amount", "click_on_section", "Tessaro_Strategy", "Tessaro_Simulator",
         "Tessaro_Percentage", "Tessaro_Optimal_Base_Unit", "simulator rebound to the estimate"]


@pytest.mark.parametrize("case", CASES)
def test_reentry_ends_in_recursion_error(case):
    result = run_python(f"import sys; sys.argv[1:] = [{case!r}]\n" + PROBE, timeout=120)
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stderr.split()[-2:] == ["RecursionError", "RecursionError"]
