"""The table's cycle as a player meets it through the waiting services."""

import pytest

import Borvane
from host.books import session
from host.table import clock, simtable


def test_readiness_is_light_for_a_moment_then_betting_opens(active, vclock, names):
    assert Borvane.is_light(*names)
    polls = 1
    while Borvane.is_light(*names):
        polls += 1
        assert polls < 10_000, "the readiness phase never ended"
    assert active.now() >= active.light_seconds
    assert active.phase().name == simtable.BETTING
    assert active.phase().spin == 1


def test_the_readiness_message_is_one_line_a_run(active, names, capsys):
    """The strategy tells the message twice at the start of its wait; the
    terminal shows it once, and again for the next run."""
    line = f"[Borvane] {Borvane.READY_MESSAGE}"
    for _run in range(2):
        session.begin()
        Borvane.is_light(*names)
        Borvane.speak_message()
        Borvane.speak_message()
        assert capsys.readouterr().out.splitlines() == [line]


def test_first_number_is_the_one_shown_on_arrival(active, names):
    shown = active.history[0]
    assert Borvane.can_I_bet(*names)
    assert Borvane.result_check(*names, 1) == shown
    assert active.last_spin == 0


@pytest.mark.parametrize("slow", [0.0, 16.0], ids=["prompt", "pause-past-close"])
def test_one_pass_is_one_spin(active, vclock, names, play_pass, slow):
    """Pass after pass the number read is the result of the spin just bet on,
    and every chip of the pass was accepted for that spin.  A player whose
    pause runs past the close still reads the result of its own spin."""
    assert Borvane.can_I_bet(*names)
    section = "tier"
    for n in range(1, 13):
        placed, number = play_pass(section, 0.5, vclock.sleep, slow=slow)
        assert placed
        assert number == active.history[n], f"pass {n}"
        record = active.ledger[n]
        assert record.result == number
        assert record.staked == 50 * simtable.CHIPS_PER_CLICK[section]
        assert record.paid == 50 * simtable.call_bet_return(section, number)
        section = ("tier", "orphelins", "voisins")[number % 3]
    assert active.refused == 0
    assert active.last_spin == 12


def test_results_are_single_zero_wheel_numbers_and_seed_repeats():
    def session(seed):
        c = clock.VirtualClock()
        t = simtable.SimTable("Roulette", seed=seed, clock=c, spins=200)
        t.start()
        c.advance(t.light_seconds + 201 * t.period)
        assert t.last_spin == 200
        return t.history

    first = session(11)
    assert set(first) <= set(range(37))
    assert session(11) == first
    assert session(12) != first


def test_can_I_bet_gives_false_after_its_timeout_on_a_closed_table(vclock, names):
    t = simtable.SimTable("Roulette", seed=1, clock=vclock, spins=1, timeout=60)
    Borvane.configure(table=t)
    assert Borvane.can_I_bet(*names)
    assert Borvane.bet_time_closed(*names)
    before = vclock.time()
    assert Borvane.can_I_bet(*names) is False       # the session is over
    assert vclock.time() - before == pytest.approx(60, abs=1e-3)
    assert t.phase().name == simtable.TABLE_CLOSED


def test_a_short_timeout_runs_out_before_the_state_comes(active, vclock, names):
    Borvane.configure(wait_timeout=2)
    assert Borvane.can_I_bet(*names) is False       # readiness lasts 3 s
    assert Borvane.can_I_bet(*names) is True
    assert Borvane.bet_time_closed(*names) is False  # betting lasts 15 s
    Borvane.configure(wait_timeout=None)
    assert Borvane.bet_time_closed(*names) is True


def test_bets_while_betting_is_closed_are_refused_and_logged(active, vclock, names):
    Borvane.click_at_base_unit(*names, "USD", 1, 0, 0, 1)
    assert active.click(1082, 666) is None          # still light
    assert Borvane.can_I_bet(*names)
    assert active.click(1082, 666) == "tier"
    assert Borvane.bet_time_closed(*names)
    assert active.click(1082, 666) is None          # no more bets
    refused = active.events_of("refused")
    assert [e.detail["reason"].split(" (")[0] for e in refused] == ["betting is closed"] * 2
    assert active.ledger[1].staked == 600


def test_speed_makes_phases_pass_faster_on_the_same_clock(vclock, names):
    t = simtable.SimTable("Roulette", seed=1, clock=vclock, speed=10)
    Borvane.configure(table=t)
    start = vclock.time()
    assert Borvane.can_I_bet(*names)
    assert Borvane.bet_time_closed(*names)
    assert vclock.time() - start == pytest.approx((t.light_seconds + t.betting_seconds) / 10,
                                                  abs=1e-3)


def test_unknown_table_name_is_refused():
    with pytest.raises(ValueError, match="unknown table: 'Foo'"):
        simtable.SimTable("Foo")
