"""The core's fast roads with a builtin replaced before the load: fibo's
count in machine words makes no range and the stake's round of an int is
skipped only while the stock builtins stand; a replacement is called where
the rules call it."""
import os
import subprocess
import sys

import pytest

CASES = [
    # (the builtin, the call, what it gives, the replacement's calls)
    ("range", "Tessaro.fibo(10)", "55", "[(3, 11)]"),
    ("range", "Tessaro.fibo(2)", "1", "[]"),
    ("round", "Tessaro.get_section_and_bet_amount(24, 1)", "('tier', 6)", "[(6, 2)]"),
    ("round", "Tessaro.get_section_and_bet_amount(24, 0.1)", "('tier', 0.6)", "[(0.6000000000000001, 2)]"),
]


def replaced_and_called(builtin, call):
    """The call's value and the calls of `builtin`'s replacement it made, in a
    fresh process whose `builtin` was replaced before the load."""
    script = "\n".join([
        "import builtins",
        f"stock = builtins.{builtin}; calls = []",
        f"builtins.{builtin} = lambda *args: calls.append(args) or stock(*args)",
        "import Tessaro",
        "calls.clear()",
        f"value = {call}",
        "print(repr(value)); print(calls)",
    ])
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env)
    assert done.returncode == 0, done.stderr[-3000:]
    return done.stdout.splitlines()[-2:]


@pytest.mark.parametrize("builtin, call, value, calls", CASES, ids=[f"{c[0]}: {c[1]}" for c in CASES])
def test_a_replaced_builtin_is_called_where_the_rules_call_it(builtin, call, value, calls):
    assert replaced_and_called(builtin, call) == [value, calls]
