"""The rules of the offline analysis written as plain Python, the one model
of them, and the Fibonacci unit function beside them. The benchmark times
the extension module against it; the tests hold the module against it, and
the odds tests enumerate its runs draw sequence by draw sequence.

`simulate` (one run) and `percentage` (the share of 1000 runs that reach the
goal) take their draws from `randint`, passed in. The `tessaro_` functions
are the module's callables, with their parameters, and draw from the shared
generator of the `random` module."""
import random

PROG = [1, 1, 1, 1, 1, 2, 2, 2, 3, 3, 4,
        5, 6, 7, 8, 10, 12, 14, 17, 21, 25, 30,
        36, 43, 52, 63, 75, 91, 109, 131, 158, 190, 228,
        274, 330, 396, 477, 573, 689, 829, 996, 1198, 1440, 1732]
GROUPS = [[5, 15, 16, 19, 24, 32], [1, 2, 4, 20, 21, 33], [9, 14, 17, 25, 31, 34],
          [6, 13, 18, 22, 27, 29], [7, 11, 12, 28, 30, 36], [3, 8, 10, 23, 26, 35]]


def simulate(base_unit, initial_balance, goal, max_loss, randint, trace=None, ends=None):
    """One run, each spin's number drawn by randint(0, 36); `trace` receives
    the balance after every spin, `ends` how the run ended: "no spin",
    "floor", "target" or "44th miss"."""
    initial_balance = round(initial_balance, 2)
    balance = initial_balance
    max_loss = round(max_loss, 2)
    goal = round(goal, 2)
    group_index = counter = spins = 0
    bet_amount = round(6 * base_unit, 2)
    end = "floor"
    while balance >= initial_balance - max_loss + round(bet_amount, 2) and balance < initial_balance + goal:
        balance = round(balance - bet_amount, 2)
        result = randint(0, 36)
        spins += 1
        if result in GROUPS[group_index]:
            balance = round(balance + 36 * round(bet_amount / 6, 2), 2)
            bet_amount = round(6 * base_unit, 2)
            group_index = (group_index + 1) % 6
            counter = 0
        else:
            counter += 1
            if counter >= len(PROG):
                end = "44th miss"
                if trace is not None:
                    trace.append(balance)
                break
            bet_amount = round(PROG[counter] * 6 * base_unit, 2)
        if trace is not None:
            trace.append(balance)
    else:
        # Only when asked: the test runs operators of the money values that
        # the rules do not, which an operation log would see.
        if ends is not None:
            end = "no spin" if spins == 0 else "target" if balance >= initial_balance + goal else "floor"
    if ends is not None:
        ends.append(end)
    return "yes" if balance >= initial_balance + goal else "no"


def fibo(n):
    if n <= 0:
        return None
    if n == 1 or n == 2:
        return 1
    a = b = 1
    for _ in range(3, n + 1):
        a, b = b, a + b
    return b


def percentage(base_unit, initial_balance, goal, max_loss, randint):
    result = 0
    repetition = 1000
    for _ in range(repetition):
        result += simulate(base_unit, initial_balance, goal, max_loss, randint) == "yes"
    return round(result * 100 / repetition, 2)


def tessaro_simulator(base_unit, initial_balance, goal, max_loss):
    return simulate(base_unit, initial_balance, goal, max_loss, random.randint)


def tessaro_percentage(base_unit, initial_balance, goal, max_loss, username, quiet):
    if not quiet:
        print("Please wait while calculating the probability ...")
    return percentage(base_unit, initial_balance, goal, max_loss, random.randint)


def tessaro_optimal_base_unit(base_units, initial_balance, goal, max_loss, username):
    """Over a given candidate sequence (the host's list)."""
    print("Please wait while calculating the optimal base unit ...")
    estimates = []
    for base_unit in base_units:
        if base_unit <= goal and base_unit <= initial_balance and base_unit <= max_loss:
            estimates.append(tessaro_percentage(base_unit, initial_balance, goal, max_loss, username, True))
        else:
            estimates.append(0.0)
    max_percentage = max(estimates)
    index = estimates.index(max_percentage)
    return base_units[index], max_percentage
