"""fibo: units a position carries at a progression step."""
import pytest

import Tessaro


def closed_form(n):
    """Binet's formula, (phi^n - psi^n) / sqrt(5) with phi, psi = (1 ± sqrt(5)) / 2,
    in exact integers: (1 + sqrt(5))^n = a + b sqrt(5) makes it b / 2^(n - 1)."""
    a, b = 1, 0
    for _ in range(n):
        a, b = a + 5 * b, a + b
    return b >> (n - 1)


@pytest.mark.parametrize("n, expected", [
    (0, None), (-5, None), (-0.5, None), (False, None), (-(10 ** 30), None),
    (1, 1), (2, 1), (3, 2), (4, 3), (5, 5), (10, 55), (12, 144),
    (1.0, 1), (2.0, 1), (True, 1),
])
def test_values(n, expected):
    result = Tessaro.fibo(n)
    assert result == expected
    assert type(result) is type(expected)


@pytest.mark.parametrize("n", [92, 93, 94, 95, 200, 1000])
def test_large_steps_are_exact_python_ints(n):
    # around the 64-bit edge and well past it
    assert Tessaro.fibo(n) == closed_form(n)


@pytest.mark.parametrize("n", [3, 4, 20, 91, 92, 93, 94, 150, 500])
def test_recurrence_and_cassini_hold(n):
    f = Tessaro.fibo
    assert f(n) == f(n - 1) + f(n - 2)
    assert f(n - 1) * f(n + 1) - f(n) ** 2 == (-1) ** n


def test_int_subclass_follows_the_python_rules():
    class Step(int):
        pass
    assert Tessaro.fibo(Step(10)) == 55


@pytest.mark.parametrize("n, message", [
    ("3", "'<=' not supported between instances of 'str' and 'int'"),
    (None, "'<=' not supported between instances of 'NoneType' and 'int'"),
    ([3], "'<=' not supported between instances of 'list' and 'int'"),
    (3.0, "'float' object cannot be interpreted as an integer"),
    (0.5, "'float' object cannot be interpreted as an integer"),
])
def test_errors_are_the_interpreters_own(n, message):
    with pytest.raises(TypeError) as info:
        Tessaro.fibo(n)
    assert str(info.value) == message
