"""The live run written out in Python: the model that the scripted tests
hold the C++ run against. The rules' constants, the stake choice's lists
and the settlement table come from the live rules' model (models/live.py),
which reads them from the rules table.

Every module-level name is looked up at each use in `namespace` (a module or
anything with a __dict__), then in builtins, as the extension module does.
The model is for well-formed scripts: its unpacking and subscript errors are
Python's own, not the module's.
"""
import builtins

from models.live import ORPHELINS, TIER, VOISINS  # noqa: F401  (the tests' lists)
from models.live import FIRST_STAKE_CHIPS, INSTANT_TABLE, TABLE_LIMIT_POSITIONS, gain as _gain, payout

_NONE = object()


def tessaro_strategy(namespace, casino, table, currency, base_unit, initial_balance, goal, max_loss, number,
                     to_addr, version, liveStats, *, sender):
    g = namespace.__dict__

    def L(name):
        return g[name] if name in g else getattr(builtins, name)

    start = L("time").time()
    initial_balance = round(initial_balance, 2)
    balance = initial_balance
    max_loss = round(max_loss, 2)
    goal = round(goal, 2)
    counter = 1
    bet_amount = round(FIRST_STAKE_CHIPS * base_unit, 2)
    spin = 1
    spins = []
    balances = []
    section = _NONE
    waiting = False
    result = None

    mute_called = False
    message_told = False
    while L("Borvane").is_light(casino, table):
        if not mute_called:
            L("Borvane").mute(casino, table)
            mute_called = True
        if not message_told:
            L("Borvane").speak_message()
            L("time").sleep(7)
            L("Borvane").speak_message()
            message_told = True

    if liveStats:
        graph = L("Quorlin").LiveGraph("Live Stats", "Tessaro", "assets/Borvane_logo.ico", initial_balance)
        graph.update_graph("Tessaro", [0], [initial_balance], 0)
        graph.keep_alive()

    while (balance >= (initial_balance - max_loss) + bet_amount and balance < initial_balance + goal
           and L("fibo")(counter) * base_unit <= L("Borvane").max_bets(casino, table)[0]):
        if L("Borvane").can_I_bet(casino, table):
            if section is _NONE:  # no section yet: read the first number
                if table == INSTANT_TABLE:
                    result = L("random").randint(1, 36)
                else:
                    result = L("Borvane").result_check(casino, table, 1)
                section, bet_amount = L("get_section_and_bet_amount")(result, base_unit, counter)
            spins.append(spin - 1)
            balances.append(balance)
            if liveStats:
                graph.update_graph("Tessaro", spins, balances, round(bet_amount, 2))
                graph.keep_alive()
            unit_counts_dict = L("Borvane").find_best_combination(
                casino, table, currency, round(L("fibo")(counter) * base_unit, 2), version)
            for base_unit_1, count in unit_counts_dict.items():
                L("Borvane").click_at_base_unit(casino, table, currency, base_unit_1, balance, initial_balance,
                                                version)
                for click in range(count):
                    L("click_on_section")(casino, table, section)
                    L("time").sleep(0.01)
            waiting = True
            balance = round(balance - round(bet_amount, 2), 2)  # booked only when the bet was placed
        L("time").sleep(1)
        if L("Borvane").bet_time_closed(casino, table) and L("Borvane").can_I_bet(casino, table):
            spin = spin + 1
            result = L("Borvane").result_check(casino, table, 1)
            if waiting:  # only a waiting bet is settled
                won = payout(result, section)
                gain = None if won is None else _gain(*won, L("fibo")(counter), base_unit)
                if gain is None:
                    counter = counter + 1
                else:
                    balance = round(balance + gain, 2)
                    counter = 1
                waiting = False
            section, bet_amount = L("get_section_and_bet_amount")(result, base_unit, counter)

    # close-out
    spins.append(spin - 1)
    balances.append(balance)
    if liveStats:
        graph.update_graph("Tessaro", spins, balances, 0)
        graph.keep_alive()
    if balance >= initial_balance + goal:
        result = "Won"
    elif balance < (initial_balance - max_loss) + round(bet_amount, 2) and balance != initial_balance:
        result = "Lost"
    elif round(bet_amount / TABLE_LIMIT_POSITIONS, 2) > L("Borvane").max_bets(casino, table)[0]:
        result = "Table Limit"
    else:
        result = "Tied"
    end = L("time").time()
    total_time = L("Borvane").format_time(int(end - start))
    current_date = L("datetime").now().date()
    formatted_date = current_date.strftime("%d/%m/%Y")
    L("Borvane").save_balance(spins)
    L("Borvane").save_balance(balances)
    L("Borvane").save_data([formatted_date, casino, "Tessaro", base_unit, initial_balance, goal, balance, result,
                            total_time])
    L("Borvane").send_email(casino, table, to_addr, result, currency, base_unit, initial_balance, balance, goal,
                            total_time, "Tessaro", from_addr=sender)
    if liveStats:
        graph.run()
    return None
