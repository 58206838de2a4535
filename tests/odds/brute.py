"""Brute force for the odds tests: the plain-Python rules of the offline
model and of the live run that the other suites hold the strategy module
against, every draw sequence of a run enumerated with exact weights, and a
live table as the odds assume it. The offline rules are the one model of
bench/model.py, whose run takes its draws from the enumeration here."""
import types
from fractions import Fraction

from bench import model as offline_model
from live.fakehost import reference as live_model

class NeedsDraw(Exception):
    """The run asked for a draw beyond the prefix; `low`..`high` is its range."""

    def __init__(self, low, high):
        super().__init__(low, high)
        self.low, self.high = low, high


class Prefix:
    def __init__(self, draws):
        self.draws = draws
        self.taken = 0

    def randint(self, low, high):
        if self.taken == len(self.draws):
            raise NeedsDraw(low, high)
        value = self.draws[self.taken]
        assert low <= value <= high
        self.taken += 1
        return value


def outcomes(play, limit=200_000):
    """Yields (probability, result) for every complete draw sequence of
    `play(prefix)`; fails when a run would need more than `limit` replays."""
    stack = [((), Fraction(1))]
    replays = 0
    while stack:
        draws, weight = stack.pop()
        replays += 1
        assert replays <= limit, "the setting's runs are too long to enumerate"
        try:
            result = play(Prefix(list(draws)))
        except NeedsDraw as need:
            share = weight / (need.high - need.low + 1)
            stack.extend((draws + (n,), share) for n in range(need.low, need.high + 1))
            continue
        yield weight, len(draws), result


class AssumedTable:
    def __init__(self, draws, table_max, tessaro):
        self.draws = draws
        self.table_max = table_max
        self.spins = None
        self.label = None
        self.balance = None
        self.limit_asks = 0
        borvane = types.SimpleNamespace(
            is_light=lambda casino, table: False,
            max_bets=self.max_bets,
            can_I_bet=lambda casino, table: True,
            bet_time_closed=lambda casino, table: True,
            result_check=lambda casino, table, n: self.draws.randint(0, 36),
            find_best_combination=lambda *a: {},
            click_at_base_unit=lambda *a: None,
            format_time=lambda seconds: "0s",
            save_balance=self.save_balance,
            save_data=self.save_data,
            send_email=lambda *a, **k: None,
        )
        clock = types.SimpleNamespace(time=lambda: 0.0, sleep=lambda s: None)
        today = types.SimpleNamespace(date=lambda: types.SimpleNamespace(strftime=lambda f: "01/01/2027"))
        self.namespace = types.SimpleNamespace(
            Borvane=borvane, time=clock, random=types.SimpleNamespace(randint=self.draws.randint),
            datetime=types.SimpleNamespace(now=lambda: today), fibo=tessaro.fibo,
            get_section_and_bet_amount=tessaro.get_section_and_bet_amount,
            click_on_section=lambda *a: None,
        )

    def max_bets(self, casino, table):
        self.limit_asks += 1
        return [self.table_max]

    def stop_reason(self):
        """Which loop test ended the run: every pass's test and the last one
        when its first two parts pass ask for the maximum, and so does the
        close-out for a label other than "Won" and "Lost"."""
        last_test_asked = self.limit_asks - self.spins - (self.label in ("Table Limit", "Tied"))
        if last_test_asked:
            return "table maximum"
        return "goal" if self.label == "Won" else "loss margin"

    def save_balance(self, values):
        if self.spins is None:
            self.spins = values[-1]

    def save_data(self, record):
        self.balance, self.label = record[6], record[7]
