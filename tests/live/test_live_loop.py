"""Tessaro_Strategy's spin loop on a scripted host: start-up, the
readiness wait, the graph, the loop condition, the betting phase, the
settlement table, booking, settling only a waiting bet, and the first number."""
import pytest

from fakehost.scripted import ScriptExhausted, passes
from fakehost.wheel import lead_in, section_of

CASINO, TABLE = "Casino Aurum", "Roulette"
T = (CASINO, TABLE)


def betting_updates(s):
    """The update_graph calls of the betting phases (not the opening one, not the close-out's)."""
    updates = s.log.args_of("update_graph")[1:]
    return [u for u in updates if not (type(u[3]) is int and u[3] == 0)]


def gsba_calls(s):
    return s.log.args_of("get_section_and_bet_amount")


# --- settlement ------------------------------------------------------------

SETTLEMENT = [
    # section, number, counter, base_unit -> gain, next counter
    ("tier", 33, 1, 1, 18, 1),
    ("tier", 27, 4, 1, 54, 1),
    ("tier", 24, 3, 0.5, 18.0, 1),          # a tier win at counter 3
    ("tier", 5, 1, 0.1, 1.8, 1),            # round(18 * 1 * 0.1, 2), not 1.8000000000000003
    ("tier", 0, 1, 1, 0, 2),                # zero on a tier bet is a loss
    ("tier", 20, 2, 1, 0, 3),
    ("tier", 35, 3, 1, 0, 4),
    ("orphelins", 1, 1, 1, 36, 1),
    ("orphelins", 17, 3, 1, 72, 1),
    ("orphelins", 20, 1, 1, 18, 1),
    ("orphelins", 6, 2, 1, 18, 1),
    ("orphelins", 34, 4, 0.25, 13.5, 1),
    ("orphelins", 24, 1, 1, 0, 2),
    ("orphelins", 0, 1, 1, 0, 2),
    ("voisins", 25, 1, 1, 18, 1),
    ("voisins", 26, 3, 1, 36, 1),
    ("voisins", 28, 1, 1, 18, 1),
    ("voisins", 29, 2, 1, 18, 1),
    ("voisins", 0, 1, 1, 24, 1),
    ("voisins", 0, 3, 1, 48, 1),
    ("voisins", 2, 1, 1, 24, 1),
    ("voisins", 3, 4, 0.5, 36.0, 1),
    ("voisins", 35, 3, 1, 36, 1),
    ("voisins", 22, 1, 1, 18, 1),
    ("voisins", 35, 5, 2.5, 225.0, 1),
    ("voisins", 1, 1, 1, 0, 2),
    ("voisins", 24, 2, 1, 0, 3),
]


@pytest.mark.parametrize("section,number,counter,base_unit,gain,next_counter", SETTLEMENT)
def test_settlement_row(scenario, play, section, number, counter, base_unit, gain, next_counter):
    numbers = lead_in(section, counter)
    assert section_of(numbers[-1]) == section
    s = scenario(numbers=numbers + [number])
    with pytest.raises(ScriptExhausted):
        play(base_unit=base_unit)
    # The bet settled with `counter`: the chip plan of the pass that placed it.
    plans = s.log.args_of("find_best_combination")
    fibo = {1: 1, 2: 1, 3: 2, 4: 3, 5: 5}
    assert plans[len(numbers) - 1][3] == round(fibo[counter] * base_unit, 2)
    assert gsba_calls(s)[len(numbers) - 1][2] == counter
    # Balance before the pass that placed the bet, its stake, balance after settlement.
    before, after = betting_updates(s)[-2], betting_updates(s)[-1]
    booked = before[2][-1] - before[3]
    assert after[2][-1] - booked == pytest.approx(gain, abs=1e-9)
    assert after[2][-1] == round(booked + gain, 2)
    assert gsba_calls(s)[-1] == (number, base_unit, next_counter)


def test_settlement_win_adds_rounded_return_and_rounds_balance(scenario, play):
    # base 0.1: stake 0.6 booked from 1000 -> 999.4; 33 returns round(1.8000000000000003, 2) = 1.8
    s = scenario(numbers=[24, 33])
    with pytest.raises(ScriptExhausted):
        play(base_unit=0.1)
    balances = betting_updates(s)[-1][2]
    assert balances == [1000, 1001.2]


def test_balance_types_stay_int_with_int_money(scenario, play):
    s = scenario(numbers=[24, 33])
    with pytest.raises(ScriptExhausted):
        play()
    balances = betting_updates(s)[-1][2]
    assert balances == [1000, 1012] and all(type(b) is int for b in balances)


# --- start-up, readiness, graph --------------------------------------------

def test_readiness_wait_mutes_once_speaks_twice_then_polls(scenario, play):
    s = scenario(is_light=[True, True, True, False], numbers=[24, 33])
    play(initial_balance=100, goal=10, max_loss=50)
    head = s.log[:10]
    assert head == [
        ("time", ()),
        ("is_light", T),
        ("mute", T),
        ("speak_message", ()),
        ("sleep", (7,)),
        ("speak_message", ()),
        ("is_light", T),
        ("is_light", T),
        ("is_light", T),
        ("LiveGraph", ("Live Stats", "Tessaro", "assets/Borvane_logo.ico", 100)),
    ]
    assert type(s.log[4][1][0]) is int
    assert s.log.count("mute") == 1 and s.log.count("speak_message") == 2


def test_table_not_light_at_first_no_mute_no_message(scenario, play):
    s = scenario(numbers=[24, 33])
    play(initial_balance=100, goal=10, max_loss=50)
    assert s.log[:3] == [("time", ()), ("is_light", T), ("LiveGraph", ("Live Stats", "Tessaro",
                                                                          "assets/Borvane_logo.ico", 100))]
    assert "mute" not in s.log.names() and "speak_message" not in s.log.names()


def test_money_arguments_rounded_at_start(scenario, play):
    s = scenario()
    play(initial_balance=100.456, max_loss=5.004, goal=10.006, base_unit=1.005)
    initial = round(100.456, 2)
    assert s.log.args_of("LiveGraph")[0][3] == initial
    assert s.log.args_of("update_graph")[0] == ("Tessaro", [0], [initial], 0)
    record = s.log.args_of("save_data")[0][0]
    assert record[3] == 1.005 and record[4] == initial and record[5] == round(10.006, 2)
    assert "can_I_bet" not in s.log.names()  # 100.46 >= 95.46 + 9.045 fails


def test_graph_first_update_uses_new_lists_then_the_runs_own(scenario, play):
    s = scenario(numbers=[24, 0, 35])
    with pytest.raises(ScriptExhausted):
        play()
    window = s.window()
    first_xs, first_ys = window.lists[0]
    own = window.lists[1]
    assert all(pair[0] is own[0] and pair[1] is own[1] for pair in window.lists[1:])
    assert first_xs is not own[0] and first_ys is not own[1]
    names = s.log.names()
    for i, name in enumerate(names):
        if name == "update_graph":
            assert names[i + 1] == "keep_alive"


def test_graph_lists_are_the_ones_saved(scenario, play):
    s = scenario(numbers=[24, 33])
    play(initial_balance=100, goal=10, max_loss=50)
    xs, ys = s.window().lists[-1]
    assert s.borvane.saved[0] is xs and s.borvane.saved[1] is ys


def test_live_stats_false_makes_no_window(scenario, play):
    s = scenario(numbers=[24, 33])
    play(initial_balance=100, goal=10, max_loss=50, liveStats=False)
    names = set(s.log.names())
    assert not names & {"LiveGraph", "update_graph", "keep_alive", "run"}
    assert s.log.args_of("send_email")[0][3] == "Won"


def test_live_stats_truth_value(scenario, play):
    s = scenario()
    play(initial_balance=100, max_loss=5, liveStats=[])
    assert "LiveGraph" not in s.log.names()
    s2 = scenario()
    play(initial_balance=100, max_loss=5, liveStats="yes")
    assert s2.log.count("run") == 1


# --- the loop condition ----------------------------------------------------

def test_no_pass_run(scenario, play):
    s = scenario()
    assert play(initial_balance=100, max_loss=5, base_unit=1, goal=10) is None
    names = s.log.names()
    assert "can_I_bet" not in names and "click_at_base_unit" not in names and "max_bets" in names
    # straight from the graph opening to the close-out
    assert names[:5] == ["time", "is_light", "LiveGraph", "update_graph", "keep_alive"]
    assert names[5:7] == ["update_graph", "keep_alive"]
    assert s.log.args_of("save_balance") == [([0],), ([100],)]
    assert s.log.args_of("send_email")[0][3] == "Tied"
    # the only max_bets call is the label's: the loop's first test failed first
    assert s.log.count("max_bets") == 1


def test_loop_condition_order_fibo_before_max_bets(tessaro, scenario, play, monkeypatch):
    s = scenario(numbers=[24, 33])
    real = tessaro.fibo

    def fibo(n):
        s.log.append(("fibo", (n,)))
        return real(n)

    monkeypatch.setattr(tessaro, "fibo", fibo)
    play(initial_balance=100, goal=10, max_loss=50)
    keep = {"fibo", "max_bets", "result_check", "get_section_and_bet_amount", "find_best_combination",
            "update_graph"}
    assert [n for n in s.log.names() if n in keep] == [
        "update_graph",                                    # the graph opens
        "fibo", "max_bets",                                # the condition, fibo first
        "result_check", "get_section_and_bet_amount", "fibo", "update_graph", "fibo", "find_best_combination",
        "result_check", "fibo", "get_section_and_bet_amount", "fibo",
        # 112 >= 110: the goal test fails, so neither fibo nor max_bets is asked
        "update_graph",                                    # close-out; "Won" asks no max_bets
    ]


def test_max_bets_equality_goes_on_and_larger_stops(scenario, play):
    s = scenario(numbers=[24, 33], max_bets=[1])
    play(initial_balance=100, goal=10, max_loss=50)
    assert s.log.count("can_I_bet") >= 1
    s2 = scenario(max_bets=[0.99])
    play(initial_balance=100, goal=10, max_loss=50)
    assert "can_I_bet" not in s2.log.names()


def test_max_bets_equality_float(scenario, play):
    # fibo(3) * 0.5 == 1.0 == max: the loop goes on at counter 3; at 4 (1.5) it stops
    s = scenario(numbers=[0, 24, 20, 24], max_bets=(1.0,))
    assert play(base_unit=0.5) is None
    assert [c[3] for c in s.log.args_of("find_best_combination")] == [0.5, 0.5, 1.0]
    assert s.log.args_of("send_email")[0][3] == "Table Limit"


def test_goal_equality_stops(scenario, play):
    # 100 - 6 + 18 = 112 = 100 + 12: balance < initial + goal fails at equality
    s = scenario(numbers=[24, 33])
    play(initial_balance=100, goal=12, max_loss=50)
    assert s.log.count("find_best_combination") == 1
    assert s.log.args_of("send_email")[0][3] == "Won"


def test_loss_margin_equality_goes_on(scenario, play):
    # 100 >= (100 - 9) + 9: the first pass runs; then 91 >= 91 + 6 fails
    s = scenario(numbers=[35, 24])
    assert play(initial_balance=100, goal=10, max_loss=9) is None
    assert s.log.count("find_best_combination") == 1
    assert s.log.args_of("send_email")[0][3] == "Lost"


# --- the betting phase -----------------------------------------------------

def test_first_pass_order_of_calls(scenario, play):
    s = scenario(numbers=[24, 0], plan={5: 2, 1: 0, 0.5: 1})
    with pytest.raises(ScriptExhausted):
        play(base_unit=1)
    log = s.log
    start = log.names().index("can_I_bet")
    assert log[start:start + 20] == [
        ("can_I_bet", T),
        ("result_check", T + (1,)),
        ("get_section_and_bet_amount", (24, 1, 1)),
        ("update_graph", ("Tessaro", [0], [1000], 6)),
        ("keep_alive", ()),
        ("find_best_combination", T + ("USD", 1, "v2")),
        ("click_at_base_unit", T + ("USD", 5, 1000, 1000, "v2")),
        ("click_at", (1082.0, 666.0)),
        ("mouse_controller.position", ((683.0, 384.0),)),
        ("sleep", (0.01,)),
        ("click_at", (1082.0, 666.0)),
        ("mouse_controller.position", ((683.0, 384.0),)),
        ("sleep", (0.01,)),
        ("click_at_base_unit", T + ("USD", 1, 1000, 1000, "v2")),
        ("click_at_base_unit", T + ("USD", 0.5, 1000, 1000, "v2")),
        ("click_at", (1082.0, 666.0)),
        ("mouse_controller.position", ((683.0, 384.0),)),
        ("sleep", (0.01,)),
        ("sleep", (1,)),
        ("bet_time_closed", T),
    ]
    sleeps = log.args_of("sleep")
    assert {type(a[0]) for a in sleeps if a[0] == 1} == {int}
    assert {type(a[0]) for a in sleeps if a[0] == 0.01} == {float}


def test_chip_unit_is_per_position_unit_rounded(scenario, play):
    s = scenario(numbers=[0, 24, 20, 0])
    with pytest.raises(ScriptExhausted):
        play(base_unit=0.1)
    # counters 1, 2, 3, 4: fibo 1, 1, 2, 3 -> round(fibo * 0.1, 2)
    assert [c[3] for c in s.log.args_of("find_best_combination")] == [0.1, 0.1, 0.2, 0.3]
    # the graph shows the stake, bet_amount rounded: voisins 0.9, tier 0.6, orphelins 1.0, voisins 2.7
    assert [u[3] for u in betting_updates(s)] == [0.9, 0.6, 1.0, 2.7]


def test_clicks_go_to_the_chosen_section(tessaro, scenario, play, monkeypatch):
    scenario(numbers=[20, 35, 24], plan={1: 1})
    clicks = []
    monkeypatch.setattr(tessaro, "click_on_section", lambda *a: clicks.append(a))
    with pytest.raises(ScriptExhausted):
        play()
    assert clicks == [T + ("orphelins",), T + ("voisins",), T + ("tier",)]


def test_records_spin_minus_one_and_balance(scenario, play):
    s = scenario(numbers=[24, 0, 35, 1])
    with pytest.raises(ScriptExhausted):
        play()
    # bets: tier 6 (loses to 0), voisins 9 (35 wins 18), voisins 9 (1 loses)
    last = betting_updates(s)[-1]
    assert last[1] == [0, 1, 2, 3]
    assert last[2] == [1000, 994, 985 + 18, 1003 - 9]


def test_instant_roulette_first_number_drawn(scenario, play):
    s = scenario(draws=[5], numbers=[33])
    with pytest.raises(ScriptExhausted):
        play(table="Instant Roulette")
    names = s.log.names()
    assert s.log.args_of("randint") == [(1, 36)]
    assert names.index("randint") < names.index("get_section_and_bet_amount") < names.index("result_check")
    assert gsba_calls(s)[0] == (5, 1, 1)
    # later numbers come from result_check as on any other table
    assert gsba_calls(s)[1] == (33, 1, 1)


# --- the result phase ------------------------------------------------------

def test_bet_time_not_closed_reads_no_number_and_places_again(scenario, play):
    s = scenario(numbers=[24, 33], **passes((True, False, None), (True, True, False), (True, True, True)))
    with pytest.raises(ScriptExhausted):
        play()
    ups = betting_updates(s)
    # the same bet placed and booked again on every pass; spin - 1 stays 0
    assert [u[1] for u in ups] == [[0], [0, 0], [0, 0, 0], [0, 0, 0, 1]]
    assert ups[-1][2] == [1000, 994, 988, 982 + 18]
    assert s.log.count("result_check") == 3  # first number, 33, then the exhausted script


def test_can_i_bet_asked_after_bet_time_closed_only_when_it_is_true(scenario, play):
    s = scenario(numbers=[24], **passes((True, False, None)))
    with pytest.raises(ScriptExhausted):
        play()
    names = s.log.names()
    i = names.index("bet_time_closed")
    assert names[i + 1] == "max_bets"  # the next pass's condition; no can_I_bet in between


# --- booking, waiting bets, the first number ---------------------------------------------------------

def test_booking_pass_without_betting_books_nothing(scenario, play):
    s = scenario(numbers=[24, 33], **passes((True, False, None), (False, False, None), (True, True, True)))
    with pytest.raises(ScriptExhausted):
        play()
    ups = betting_updates(s)
    # pass 1 booked 6; pass 2 placed nothing and booked nothing (booking on
    # every pass would show 988 at pass 3); pass 3 booked 6 and 33 returned 18
    assert [u[2] for u in ups] == [[1000], [1000, 994], [1000, 994, 1006]]


def test_booking_first_pass_closed_books_nothing(scenario, play):
    s = scenario(numbers=[24], **passes((False, False, None)))
    with pytest.raises(ScriptExhausted):
        play()
    assert betting_updates(s)[0][2] == [1000]


def test_settlement_number_without_waiting_bet_settles_nothing(scenario, play):
    # pass 1: bet voisins (first number 0), 24 loses -> counter 2, tier;
    # pass 2: no bet, but a number is read: 20 settles nothing, counter stays 2,
    # the next section is orphelins; pass 3 bets orphelins at counter 2.
    s = scenario(numbers=[0, 24, 20, 17], **passes((True, True, True), (False, True, True)))
    with pytest.raises(ScriptExhausted):
        play()
    assert gsba_calls(s) == [(0, 1, 1), (24, 1, 2), (20, 1, 2), (17, 1, 1)]
    ups = betting_updates(s)
    assert [u[1] for u in ups] == [[0], [0, 2], [0, 2, 3]]
    assert [u[2] for u in ups] == [[1000], [1000, 991], [1000, 991, 991 - 5 + 36]]


def test_settlement_first_number_read_before_any_bet(scenario, play):
    s = scenario(numbers=[24, 33], **passes((False, True, True)))
    with pytest.raises(ScriptExhausted):
        play()
    assert gsba_calls(s) == [(24, 1, 1), (33, 1, 1)]
    ups = betting_updates(s)
    assert ups[0][1:3] == ([1], [1000])
    assert ups[1][2] == [1000, 1000 - 6 + 18]
    # the betting phase read no first number: one result_check before it
    names = s.log.names()
    assert names[:names.index("find_best_combination")].count("result_check") == 1


def test_settlement_waiting_bet_settled_by_next_number(scenario, play):
    s = scenario(numbers=[24, 33], **passes((True, False, None), (False, True, True)))
    with pytest.raises(ScriptExhausted):
        play()
    assert gsba_calls(s) == [(24, 1, 1), (33, 1, 1)]
    assert betting_updates(s)[-1][2] == [1000, 994 + 18]


def test_settlement_settled_bet_no_longer_waits(scenario, play):
    # pass 1 bets tier and 33 wins; pass 2 places nothing; its number 24 settles nothing
    s = scenario(numbers=[24, 33, 24, 0], **passes((True, True, True), (False, True, True)))
    with pytest.raises(ScriptExhausted):
        play()
    assert gsba_calls(s) == [(24, 1, 1), (33, 1, 1), (24, 1, 1), (0, 1, 2)]
    ups = betting_updates(s)
    assert [u[1] for u in ups] == [[0], [0, 2], [0, 2, 3]]
    assert ups[-1][2] == [1000, 1012, 1006]


def test_first_number_first_pass_closed_first_number_read_later(scenario, play):
    s = scenario(numbers=[24, 33], **passes((False, False, None), (False, False, None)))
    with pytest.raises(ScriptExhausted):
        play()
    names = s.log.names()
    # passes 1 and 2 read nothing; pass 3's betting phase reads the first number
    first_read = names.index("result_check")
    assert names[:first_read].count("can_I_bet") == 3
    assert names[first_read - 1] == "can_I_bet"
    assert names[first_read + 1] == "get_section_and_bet_amount"
    assert betting_updates(s)[0][1:] == ([0], [1000], 6)


def test_first_number_instant_roulette_first_pass_closed(scenario, play):
    s = scenario(draws=[33], numbers=[24], **passes((False, False, None)))
    with pytest.raises(ScriptExhausted):
        play(table="Instant Roulette")
    names = s.log.names()
    assert s.log.args_of("randint") == [(1, 36)]
    assert names.index("randint") > names.index("bet_time_closed")
    assert gsba_calls(s)[0] == (33, 1, 1)


def test_first_number_no_draw_once_a_number_chose_the_section(scenario, play):
    s = scenario(draws=[], numbers=[24, 33], **passes((False, True, True)))
    with pytest.raises(ScriptExhausted):
        play(table="Instant Roulette")
    assert "randint" not in s.log.names()
    assert gsba_calls(s)[:2] == [(24, 1, 1), (33, 1, 1)]


# --- names looked up at each use -------------------------------------------

def test_rebinding_get_section_and_bet_amount_is_honoured(tessaro, scenario, play, monkeypatch):
    s = scenario(numbers=[24, 33], spy=False)
    calls = []

    def choose(result, base_unit, counter):
        calls.append((result, base_unit, counter))
        return ["orphelins", 4]

    monkeypatch.setattr(tessaro, "get_section_and_bet_amount", choose)
    with pytest.raises(ScriptExhausted):
        play()
    assert calls == [(24, 1, 1), (33, 1, 2)]  # 33 is no orphelins number: a loss
    assert [u[3] for u in betting_updates(s)] == [4, 4]


def test_rebinding_fibo_is_honoured(tessaro, scenario, play, monkeypatch):
    s = scenario(numbers=[24, 0])
    monkeypatch.setattr(tessaro, "fibo", lambda n: 7)
    with pytest.raises(ScriptExhausted):
        play(base_unit=0.5)
    assert [c[3] for c in s.log.args_of("find_best_combination")] == [3.5, 3.5]
    # the section stake of get_section_and_bet_amount uses the rebound fibo too
    assert [u[3] for u in betting_updates(s)] == [21.0, 31.5]


def test_rebinding_mid_run_takes_effect_at_the_next_use(tessaro, scenario, play, monkeypatch):
    s = scenario(numbers=[24, 0, 35])
    other = []

    class Other:
        def __getattr__(self, name):
            return getattr(s.borvane, name)

        def find_best_combination(self, *args):
            other.append(args)
            return {}

    def switch(*args):
        s.log.append(("switch", args))
        monkeypatch.setattr(tessaro, "Borvane", Other())

    # the first click selects the chip; the switch happens in it
    s.borvane.click_at_base_unit = switch
    with pytest.raises(ScriptExhausted):
        play()
    assert len(s.log.args_of("switch")) == 1
    assert len(other) == 2  # the later passes asked the new Borvane
