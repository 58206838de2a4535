"""Tessaro_Strategy's close-out on a scripted host: the outcome
labels and their quirks, the duration, the date, the saved records, the
e-mail report and the window's run."""
from fakehost.scripted import SENDER

CASINO, TABLE = "Casino Aurum", "Roulette"
T = (CASINO, TABLE)
CLOSE_OUT = ["update_graph", "keep_alive", "time", "format_time", "now", "save_balance", "save_balance",
             "save_data", "send_email", "run"]


def label(s):
    return s.log.args_of("send_email")[0][3]


# --- labels ----------------------------------------------------------------

def test_won(scenario, play):
    s = scenario(numbers=[24, 33])
    play(initial_balance=100, goal=10, max_loss=50)
    assert label(s) == "Won"
    assert s.log.args_of("save_data")[0][0][6] == 112
    assert "max_bets" not in s.log.names()[s.log.names().index("send_email") - 6:]


def test_won_on_a_win_at_the_table_maximum(scenario, play):
    # losses take the unit up to the maximum 2; 1 then returns 36 x 2 = 72
    s = scenario(numbers=[0, 24, 20, 1], max_bets=[2])
    play(initial_balance=100, goal=1, max_loss=90)
    assert label(s) == "Won"
    assert s.log.args_of("save_data")[0][0][6] == 100 - 9 - 6 - 10 + 72


def test_lost(scenario, play):
    # voisins 9 -> 91, 24 loses; tier 6 -> 85, 0 loses; next voisins 18: 85 < 80 + 18
    s = scenario(numbers=[0, 24, 0])
    play(initial_balance=100, goal=100, max_loss=20)
    assert label(s) == "Lost"
    assert s.log.args_of("save_data")[0][0][6] == 85


def test_lost_above_the_start(scenario, play):
    # The next bet (12) is larger than max_loss (9): the margin lies above the start.
    # tier 6 -> 94, 24 wins 18 -> 112; tier 6 -> 106, 20 loses (orphelins 5);
    # 101, 24 loses (tier 12): 101 >= 91 + 12 fails; 101 < 103 and 101 != 100
    s = scenario(numbers=[24, 24, 20, 24])
    play(initial_balance=100, goal=100, max_loss=9)
    assert s.log.args_of("save_data")[0][0][6] == 101
    assert label(s) == "Lost"


def test_never_lost_at_the_start_balance(scenario, play):
    # no pass: the balance equals the start, below the margin 95 + 9
    s = scenario()
    play(initial_balance=100, max_loss=5, goal=10)
    assert label(s) == "Tied"


def test_lost_uses_rounded_bet_amount(tessaro, scenario, play, monkeypatch):
    # The loop's first test uses bet_amount unrounded, the label's rounded. A
    # rebound get_section_and_bet_amount hands out the stake 9.004 on voisins;
    # every number read is a tier number, so every bet loses and books 9.0.
    s = scenario(numbers=[24, 33, 33, 33, 33], spy=False)
    monkeypatch.setattr(tessaro, "get_section_and_bet_amount", lambda r, b, c: ("voisins", 9.004))
    play(initial_balance=100, goal=100, max_loss=45)
    # 91, 82, 73, 64: 64 >= 55 + 9.004 fails; 64 < 55 + 9.0 does not hold either
    assert s.log.args_of("save_data")[0][0][6] == 64
    assert label(s) == "Tied"


def test_table_limit_tier(scenario, play):
    # 0 voisins, 24 loses (c2, tier), 20 loses (c3, orphelins), 24 loses (c4, tier 18):
    # unit 3 > 2.5 ends the loop; 18 / 6 = 3 > 2.5
    s = scenario(numbers=[0, 24, 20, 24], max_bets=[2.5])
    play()
    assert label(s) == "Table Limit"
    assert s.log.names()[-9:-7] == ["max_bets", "time"]


def test_table_limit_orphelins_can_be_tied(scenario, play):
    # ... 0 loses (c3, voisins), 20 loses (c4, orphelins 15): 15 / 6 = 2.5, not above 2.5
    s = scenario(numbers=[0, 24, 0, 20], max_bets=[2.5])
    play()
    assert label(s) == "Tied"


def test_table_limit_voisins_compares_one_and_a_half_units(scenario, play):
    # the loop stops on the unit 3 > 2.5 with a voisins bet of 27: 27 / 6 = 4.5
    s = scenario(numbers=[0, 24, 20, 0], max_bets=[2.5])
    play()
    assert label(s) == "Table Limit"


def test_table_limit_from_bet_amount_over_six_without_a_pass(scenario, play):
    # no pass (100 < 95 + 9); 9 / 6 = 1.5 > 1.4
    s = scenario(max_bets=[1.4])
    play(initial_balance=100, max_loss=5)
    assert label(s) == "Table Limit"
    s2 = scenario(max_bets=[1.5])
    play(initial_balance=100, max_loss=5)
    assert label(s2) == "Tied"


def test_table_limit_rounds_the_sixth(scenario, play):
    # bet_amount 9 * 0.11 = 0.99; 0.99 / 6 = 0.165 rounds to 0.17 (float tie)
    s = scenario(max_bets=[round(0.99 / 6, 2) - 0.001])
    play(initial_balance=100, max_loss=0.5, base_unit=0.11)
    assert label(s) == "Table Limit"
    s2 = scenario(max_bets=[round(0.99 / 6, 2)])
    play(initial_balance=100, max_loss=0.5, base_unit=0.11)
    assert label(s2) == "Tied"


# --- the steps, their order and their values -------------------------------

def test_close_out_order_and_values(scenario, play):
    s = scenario(numbers=[24, 33], clock=5000.0)
    assert play(base_unit=1, initial_balance=100, goal=10, max_loss=50, currency="EUR") is None
    names = s.log.names()
    assert names[-10:] == CLOSE_OUT
    tail = s.log[-10:]
    assert tail[0] == ("update_graph", ("Tessaro", [0, 1], [100, 112], 0))
    assert type(tail[0][1][3]) is int
    # one pass: 1 s of sleep and 0.01 s after the click
    assert tail[3] == ("format_time", (1,))
    assert tail[5] == ("save_balance", ([0, 1],))
    assert tail[6] == ("save_balance", ([100, 112],))
    assert tail[7] == ("save_data", (["05/03/2026", CASINO, "Tessaro", 1, 100, 10, 112, "Won", "1 s"],))
    assert tail[8] == ("send_email", (CASINO, TABLE, "player@example.com", "Won", "EUR", 1, 100, 112, 10, "1 s",
                                      "Tessaro"), {"from_addr": SENDER})
    assert tail[9] == ("run", ())


def test_sender_is_the_build_setting(scenario, play):
    s = scenario()
    play(initial_balance=100, max_loss=5)
    kwargs = s.log[-2][2]
    assert list(kwargs) == ["from_addr"]
    assert kwargs["from_addr"] == SENDER and "@" in kwargs["from_addr"]


def test_record_values_as_passed_and_rounded(scenario, play):
    s = scenario()
    play(base_unit=0.333, initial_balance=100.004, goal=12.349, max_loss=1, casino="Palais")
    record = s.log.args_of("save_data")[0][0]
    assert record == ["05/03/2026", "Palais", "Tessaro", 0.333, round(100.004, 2), round(12.349, 2),
                      round(100.004, 2), "Tied", "0 s"]
    args = s.log.args_of("send_email")[0]
    assert args[5] == 0.333 and args[6] == 100.0 and args[8] == 12.35


def test_record_is_a_new_list_each_run(scenario, play):
    s = scenario()
    play(initial_balance=100, max_loss=5)
    first = s.log.args_of("save_data")[0][0]
    s2 = scenario()
    play(initial_balance=100, max_loss=5)
    second = s2.log.args_of("save_data")[0][0]
    assert first == second and first is not second and type(first) is list and len(first) == 9


def test_duration_truncated(scenario, play):
    s = scenario(times=[1000.0, 1125.7])
    play(initial_balance=100, max_loss=5)
    assert s.log.args_of("format_time") == [(125,)]
    assert type(s.log.args_of("format_time")[0][0]) is int


def test_duration_truncated_toward_zero(scenario, play):
    s = scenario(times=[1000.0, 999.3])   # a clock set back during the run
    play(initial_balance=100, max_loss=5)
    assert s.log.args_of("format_time") == [(0,)]


def test_duration_on_the_virtual_clock(scenario, play):
    # readiness wait 7 s; per pass 1 s and 0.01 s a click (2 clicks a pass)
    s = scenario(is_light=[True, False], numbers=[24, 0, 35, 26], plan={1: 2}, clock=0.0)
    play(initial_balance=100, goal=10, max_loss=80)
    passes = s.log.count("find_best_combination")
    assert s.log.args_of("format_time") == [(int(7 + passes * 1.02),)]


def test_format_time_result_passed_on(scenario, play):
    marker = object()
    s = scenario(format_time=lambda seconds: marker)
    play(initial_balance=100, max_loss=5)
    assert s.log.args_of("save_data")[0][0][8] is marker
    assert s.log.args_of("send_email")[0][9] is marker


def test_date_format(scenario, play):
    s = scenario(when=(2031, 11, 9, 23, 59, 59))
    play(initial_balance=100, max_loss=5)
    assert s.log.args_of("save_data")[0][0][0] == "09/11/2031"


def test_datetime_looked_up_by_name(tessaro, scenario, play, monkeypatch):
    s = scenario()
    calls = []

    class Day:
        def strftime(self, fmt):
            calls.append(fmt)
            return "day text"

    class Now:
        def date(self):
            return Day()

    class Clock:
        @staticmethod
        def now():
            return Now()

    monkeypatch.setattr(tessaro, "datetime", Clock)
    play(initial_balance=100, max_loss=5)
    assert calls == ["%d/%m/%Y"]
    assert s.log.args_of("save_data")[0][0][0] == "day text"


def test_live_stats_false_close_out(scenario, play):
    s = scenario(numbers=[24, 33])
    play(initial_balance=100, goal=10, max_loss=50, liveStats=0)
    assert s.log.names()[-7:] == CLOSE_OUT[2:-1]
    assert label(s) == "Won"


def test_run_is_the_last_act(scenario, play):
    s = scenario()
    order = []

    def run_hook():
        order.append("run")

    s.quorlin_live = s.quorlin.LiveGraph
    def live_graph(*args):
        window = s.quorlin_live(*args)
        window.run = run_hook
        return window

    s.quorlin.LiveGraph = live_graph
    assert play(initial_balance=100, max_loss=5) is None
    assert order == ["run"]
    assert s.log.names()[-1] == "send_email"
