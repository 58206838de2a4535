"""The rules of the offline analysis in plain Python, with the draw source
passed in, and the Fibonacci unit function, for comparison with the module."""

PROG = [1, 1, 1, 1, 1, 2, 2, 2, 3, 3, 4, 5, 6, 7, 8, 10, 12, 14, 17, 21, 25, 30,
        36, 43, 52, 63, 75, 91, 109, 131, 158, 190, 228, 274, 330, 396, 477, 573, 689, 829, 996, 1198, 1440, 1732]
GROUPS = [[5, 15, 16, 19, 24, 32], [1, 2, 4, 20, 21, 33], [9, 14, 17, 25, 31, 34],
          [6, 13, 18, 22, 27, 29], [7, 11, 12, 28, 30, 36], [3, 8, 10, 23, 26, 35]]


def fibo(n):
    if n <= 0:
        return None
    if n == 1 or n == 2:
        return 1
    a = b = 1
    for _ in range(3, n + 1):
        a, b = b, a + b
    return b


def simulate(base_unit, initial_balance, goal, max_loss, randint, trace=None, ends=None):
    """One run; `trace` receives the balance after every spin, `ends` how the
    run ended: "no spin", "floor", "target" or "44th miss"."""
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


def percentage(base_unit, initial_balance, goal, max_loss, randint):
    result = sum(simulate(base_unit, initial_balance, goal, max_loss, randint) == "yes" for _ in range(1000))
    return round(result * 100 / 1000, 2)
