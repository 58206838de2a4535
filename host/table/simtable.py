"""A simulated single-zero roulette table.

The table runs its own cycle on a clock (see :mod:`clock`):

    readiness ("light")  ->  spin 1: betting open  ->  spin 1: no more bets
    -> result 1 shown, spin 2: betting open  ->  spin 2: no more bets  -> ...

The number of a spin is drawn and shown the moment its "no more bets" phase
ends; at that same moment betting opens for the next spin, and the number stays
shown until the next result.  Before the first spin the table shows the number
of the spin played before the player arrived.

Chips reach the table the way a player's chips reach a real one: a chip value is
selected, then a click on a section's spot of the racetrack puts that chip on
every position of the section's call bet.  Money is kept in integer hundredths
of the currency ("cents") throughout, and the table keeps its own ledger of what
was staked and paid out per spin, independent of whoever plays at it.
"""

from __future__ import annotations

import math
import random
from dataclasses import dataclass, field
from functools import cache
from typing import Dict, List, Optional, Tuple

from host.table import clock as _clock

__all__ = [
    "SimTable", "Phase", "Event", "SpinRecord",
    "LIGHT", "BETTING", "NO_MORE_BETS", "TABLE_CLOSED",
    "CALL_BETS", "SECTION_NUMBERS", "TABLE_GROUPS", "SPOTS", "REFERENCE_SCREEN",
    "CURRENCIES", "TABLE_MAXIMUM", "call_bet_return", "chip_plan", "chip_set",
    "base_units", "table_group", "to_cents", "from_cents",
]

# --------------------------------------------------------------------------
# Wheel and call bets
# --------------------------------------------------------------------------

def _rules() -> dict:
    """The rules table the modules play by, read once: the wheel, the
    sections, their payouts, the tables' click points."""
    try:
        import tessaro_odds
    except ImportError as exc:
        raise SystemExit(f"error: the odds module tessaro_odds cannot be imported ({exc}); "
                         "build and install it into this interpreter first (scripts/setup)") \
            from None
    return tessaro_odds.rules()


_RULES = _rules()

WHEEL_ORDER: Tuple[int, ...] = tuple(_RULES["wheel"])

#: Chips of the strategy's first stake, in units of its base unit.
FIRST_STAKE_CHIPS: int = _RULES["first_stake_chips"]

#: Call bets of the racetrack as the table lays them: per section, (numbers
#: covered, chips) per position.  What they return is the rules table's.
CALL_BETS: Dict[str, Tuple[Tuple[Tuple[int, ...], int], ...]] = {
    "tier": (
        ((5, 8), 1), ((10, 11), 1), ((13, 16), 1),
        ((23, 24), 1), ((27, 30), 1), ((33, 36), 1),
    ),
    "orphelins": (
        ((1,), 1), ((6, 9), 1), ((14, 17), 1), ((17, 20), 1), ((31, 34), 1),
    ),
    "voisins": (
        ((0, 2, 3), 2), ((4, 7), 1), ((12, 15), 1), ((18, 21), 1),
        ((19, 22), 1), ((25, 26, 28, 29), 2), ((32, 35), 1),
    ),
}

SECTION_NUMBERS: Dict[str, frozenset] = {
    name: frozenset(section["numbers"]) for name, section in _RULES["sections"].items()
}

#: Chips one click puts on the table per chip value: 6, 5 and 9.
CHIPS_PER_CLICK: Dict[str, int] = {
    name: section["chips"] for name, section in _RULES["sections"].items()
}

#: Chips a section returns per chip of its unit, stake included, by number.
_PAYOUTS: Dict[str, Tuple[int, ...]] = {
    name: tuple(returns) for name, returns in _RULES["payouts"].items()
}


def call_bet_return(section: str, number: int) -> int:
    """Chips returned (stake included) for a call bet of one chip per unit."""
    try:
        returns = _PAYOUTS[section]
    except KeyError:
        raise ValueError(f"unknown section: {section!r}") from None
    return returns[number] if number in range(len(returns)) else 0


# --------------------------------------------------------------------------
# Table catalogue: names, racetrack spots, maxima
# --------------------------------------------------------------------------

REFERENCE_SCREEN: Tuple[int, int] = tuple(_RULES["reference_screen"])

#: Half size of a spot's clickable box on the reference screen, in pixels.
SPOT_HALF_SIZE = 20

#: Table maximum per betting position, in units of a scale-1 currency, in
#: the order the host lists its tables.
TABLE_MAXIMUM: Dict[str, int] = {
    "BCGame Roulette": 1000,
    "Immersive Roulette": 2500,
    "Roulette": 500,
    "Instant Roulette": 250,
    "French Roulette Gold": 5000,
    "Ruleta en Espanol": 500,
    "Pragmatic Roulette Classic": 1000,
    "StakeUs Roulette": 500,
    "Live88 Roulette 1": 300,
}


def _groups():
    """Tables whose sections sit at the same points share a group, numbered
    from 1 in the order the host lists its tables."""
    groups: Dict[int, Tuple[str, ...]] = {}
    spots: Dict[int, Dict[str, Tuple[int, int]]] = {}
    for name in TABLE_MAXIMUM:
        points = {s: tuple(_RULES["tables"][name][s]) for s in CALL_BETS}
        group = next((g for g, p in spots.items() if p == points), len(spots) + 1)
        spots[group] = points
        groups[group] = groups.get(group, ()) + (name,)
    return groups, spots


#: The tables per group, and the racetrack section spots per table group on
#: the reference screen, from the tables' click points.
TABLE_GROUPS, SPOTS = _groups()


def table_group(name: str) -> int:
    for group, names in TABLE_GROUPS.items():
        if name in names:
            return group
    raise ValueError(f"unknown table: {name!r}")


# --------------------------------------------------------------------------
# Money
# --------------------------------------------------------------------------

def to_cents(amount) -> int:
    """An amount as an exact whole number of hundredths; ValueError otherwise."""
    if isinstance(amount, bool):
        raise TypeError(f"not an amount of money: {amount!r}")
    scaled = amount * 100
    cents = round(scaled)
    if not math.isfinite(scaled) or abs(scaled - cents) > 1e-6 * max(1, abs(cents)):
        raise ValueError(f"{amount!r} is not a whole number of cents")
    return int(cents)


def from_cents(cents: int):
    """The plain Python number for an amount of cents: 150 -> 1.5, 200 -> 2."""
    return cents // 100 if cents % 100 == 0 else cents / 100


@dataclass(frozen=True)
class Currency:
    code: str
    chips: Tuple[int, ...]        # chip values in cents, ascending
    base_units: Tuple[int, ...]   # base units in cents, fixed order
    scale: int                    # multiplier of the table maxima


def _cur(code, chips, units, scale):
    return Currency(code, tuple(to_cents(c) for c in chips),
                    tuple(to_cents(u) for u in units), scale)


_DOLLAR_CHIPS = (0.1, 0.2, 0.5, 1, 2, 5, 10, 25, 100, 500)
_DOLLAR_UNITS = (0.1, 0.2, 0.5, 1, 2, 5)

CURRENCIES: Dict[str, Currency] = {
    "USD": _cur("USD", _DOLLAR_CHIPS, _DOLLAR_UNITS, 1),
    "EUR": _cur("EUR", _DOLLAR_CHIPS, _DOLLAR_UNITS, 1),
    "GBP": _cur("GBP", _DOLLAR_CHIPS, _DOLLAR_UNITS, 1),
    "CAD": _cur("CAD", _DOLLAR_CHIPS, _DOLLAR_UNITS, 1),
    "BRL": _cur("BRL", (0.5, 1, 2.5, 5, 10, 25, 50, 125, 500, 2500),
                (0.5, 1, 2.5, 5, 10, 25), 5),
    "INR": _cur("INR", (10, 20, 50, 100, 200, 500, 1000, 5000, 10000),
                (10, 20, 50, 100, 200, 500), 80),
    "JPY": _cur("JPY", (10, 50, 100, 500, 1000, 5000, 10000, 50000),
                (10, 20, 50, 100, 500, 1000), 150),
}


def currency(code) -> Currency:
    key = str(code).strip().upper()
    try:
        return CURRENCIES[key]
    except KeyError:
        raise ValueError(f"unknown currency: {code!r} (known: {', '.join(CURRENCIES)})") from None


def chip_set(code) -> list:
    """The chip values of a currency, as plain numbers, ascending."""
    return [from_cents(c) for c in currency(code).chips]


def base_units(code) -> list:
    return [from_cents(c) for c in currency(code).base_units]


@cache
def _small_part_table(chips: Tuple[int, ...]):
    """Fewest-chip counts for every amount the chips below the largest can
    contribute to an optimal plan.

    In a plan with the fewest chips, a chip c below the largest chip M appears
    fewer than M / gcd(c, M) times (that many c chips make lcm(c, M), which
    c / gcd(c, M) < M / gcd(c, M) largest chips make too), so those chips add up
    to less than the bound below.  Everything above it is largest chips.
    """
    big = chips[-1]
    small = chips[:-1]
    bound = sum(c * (big // math.gcd(c, big)) for c in small)
    inf = float("inf")
    best = [0] + [inf] * bound
    for amount in range(1, bound + 1):
        b = inf
        for c in small:
            if c > amount:
                break
            if best[amount - c] + 1 < b:
                b = best[amount - c] + 1
        best[amount] = b
    return bound, best


def chip_plan(code, unit) -> Dict[object, int]:
    """The fewest chips of the currency's set that make ``unit`` exactly.

    Returns {chip value: count}, largest chip first.  ValueError when no
    combination of the chips makes the unit.
    """
    cur = currency(code)
    try:
        unit_cents = to_cents(unit)
    except (TypeError, ValueError):
        raise ValueError(f"unit {unit!r} cannot be made from the {cur.code} chips "
                         f"{_chip_list(cur)}") from None
    if unit_cents <= 0:
        raise ValueError(f"unit {unit!r} cannot be made from the {cur.code} chips "
                         f"{_chip_list(cur)}: it is not positive")
    g = 0
    for c in cur.chips:
        g = math.gcd(g, c)
    chips = tuple(c // g for c in cur.chips)
    if unit_cents % g:
        raise ValueError(f"unit {unit!r} cannot be made from the {cur.code} chips "
                         f"{_chip_list(cur)}")
    n = unit_cents // g
    big = chips[-1]
    bound, best = _small_part_table(chips)
    choice = None
    r = n % big
    while r <= min(n, bound):
        total = best[r] + (n - r) // big
        if choice is None or total < choice[0]:
            choice = (total, r)
        r += big
    if choice is None or choice[0] == float("inf"):
        raise ValueError(f"unit {unit!r} cannot be made from the {cur.code} chips "
                         f"{_chip_list(cur)}")
    _, r = choice
    counts: Dict[int, int] = {}
    if n - r:
        counts[big] = (n - r) // big
    small = chips[:-1]
    while r:
        # the largest chip that keeps the rest optimal
        for c in reversed(small):
            if c <= r and best[r - c] == best[r] - 1:
                counts[c] = counts.get(c, 0) + 1
                r -= c
                break
    return {from_cents(c * g): counts[c] for c in sorted(counts, reverse=True)}


def _chip_list(cur: Currency) -> str:
    return ", ".join(str(from_cents(c)) for c in cur.chips)


# --------------------------------------------------------------------------
# Table state
# --------------------------------------------------------------------------

LIGHT = "light"                # readiness: the table is getting ready
BETTING = "betting"            # place your bets
NO_MORE_BETS = "no more bets"  # betting closed, the ball is spinning
TABLE_CLOSED = "closed"        # the session has ended; no more spins


@dataclass(frozen=True)
class Phase:
    name: str
    spin: int          # the spin being bet on or spun; 0 before the first
    ends_at: float     # table seconds; inf when it never ends


@dataclass(frozen=True)
class Event:
    t: float           # table seconds since the session started
    kind: str          # "start", "mute", "chip", "click", "missed", "bet", "refused",
                       # "result", "settle"
    detail: dict


@dataclass
class SpinRecord:
    spin: int
    result: Optional[int] = None
    staked: int = 0    # cents
    paid: int = 0      # cents
    bets: List[dict] = field(default_factory=list)


class SimTable:
    """One roulette table and its session.

    ``clock`` is any object with ``time()`` and ``sleep()`` (``monotonic()`` is
    used when it has one); the default is the process's clock.  ``speed``
    makes the table's phases pass that many times faster than the clock.
    Phase lengths are in table seconds.  ``spins`` ends the session after that
    many spins (the table then stays closed).
    """

    def __init__(self, name: str = "Roulette", *, currency_code: str = "USD",
                 seed=None, clock=None, speed: float = 1.0,
                 light_seconds: float = 3.0, betting_seconds: float = 15.0,
                 closed_seconds: float = 10.0, max_bet=None,
                 spins: Optional[int] = None, timeout: Optional[float] = None):
        self.name = name
        self.group = table_group(name)
        self.currency = currency(currency_code)
        if speed <= 0:
            raise ValueError("speed must be positive")
        if betting_seconds <= 0 or closed_seconds <= 0 or light_seconds < 0:
            raise ValueError("phase lengths must be positive")
        self.speed = float(speed)
        self.light_seconds = float(light_seconds)
        self.betting_seconds = float(betting_seconds)
        self.closed_seconds = float(closed_seconds)
        self.period = self.betting_seconds + self.closed_seconds
        self.session_spins = spins
        self.timeout = float(timeout) if timeout is not None else \
            self.light_seconds + 2 * self.period
        if max_bet is None:
            self.max_bet_cents = TABLE_MAXIMUM[name] * self.currency.scale * 100
        else:
            self.max_bet_cents = to_cents(max_bet)
        self.seed = seed
        self._rng = random.SystemRandom() if seed is None else random.Random(seed)
        self._clock = clock if clock is not None else _clock.REAL
        self._t0: Optional[float] = None
        #: Numbers shown so far; item 0 is the one shown on arrival.
        self.history: List[int] = [self._draw()]
        self.ledger: Dict[int, SpinRecord] = {}
        self.events: List[Event] = []
        self.selected_chip: Optional[int] = None   # cents
        self.refused = 0
        #: Clicks that hit no spot: each one is a bet the player meant and
        #: the table never took.
        self.missed = 0
        #: Missed clicks per spin, for the spins open (or spinning) at the time.
        self.missed_at: Dict[int, int] = {}
        self._followed_spin: Optional[int] = None
        #: Called with each SpinRecord the moment its spin is settled.
        self.on_settle: List = []

    # ----- clock -------------------------------------------------------------

    @property
    def clock(self):
        return self._clock

    @clock.setter
    def clock(self, value):
        if self._t0 is not None:
            raise RuntimeError("the table's clock cannot change once its session runs")
        self._clock = value

    def _read_clock(self) -> float:
        read = getattr(self._clock, "monotonic", None) or self._clock.time
        return read()

    @property
    def started(self) -> bool:
        return self._t0 is not None

    def start(self) -> None:
        """Start the session now (it starts by itself at the first look)."""
        if self._t0 is None:
            self._t0 = self._read_clock()
            self._log("start", table=self.name, shown=self.history[-1])

    def now(self) -> float:
        """Table seconds since the session started."""
        self.start()
        return (self._read_clock() - self._t0) * self.speed

    def pause(self, table_seconds: float) -> None:
        """Let ``table_seconds`` of the table's time pass, on its clock."""
        self._sleep(table_seconds)

    def _sleep(self, table_seconds: float) -> None:
        # never less than a few ulps of a large clock value, so a sleep always
        # moves a virtual clock past the boundary it aims at
        self._clock.sleep(max(table_seconds / self.speed, 1e-6))

    # ----- cycle -------------------------------------------------------------

    def _spins_done(self, t: float) -> int:
        if t < self.light_seconds + self.period:
            return 0
        done = int((t - self.light_seconds) // self.period)
        if self.session_spins is not None:
            done = min(done, self.session_spins)
        return done

    def phase_at(self, t: float) -> Phase:
        if t < self.light_seconds:
            return Phase(LIGHT, 0, self.light_seconds)
        done = self._spins_done(t)
        if self.session_spins is not None and done >= self.session_spins:
            return Phase(TABLE_CLOSED, done, math.inf)
        spin = done + 1
        opens = self.light_seconds + done * self.period
        closes = opens + self.betting_seconds
        if t < closes:
            return Phase(BETTING, spin, closes)
        return Phase(NO_MORE_BETS, spin, opens + self.period)

    def phase(self) -> Phase:
        self._advance()
        return self.phase_at(self.now())

    def close_time(self, spin: int) -> float:
        """When betting on ``spin`` closes, in table seconds."""
        return self.light_seconds + (spin - 1) * self.period + self.betting_seconds

    def _advance(self) -> None:
        """Spin, show and settle every spin whose time has come."""
        t = self.now()
        done = self._spins_done(t)
        while len(self.history) - 1 < done:
            spin = len(self.history)
            number = self._draw()
            self.history.append(number)
            record = self.ledger.get(spin)
            when = self.light_seconds + spin * self.period
            self._log("result", spin=spin, number=number, at=when)
            if record is not None:
                record.result = number
                for section in dict.fromkeys(b["section"] for b in record.bets):
                    record.paid += (self._section_unit(record, section)
                                    * call_bet_return(section, number))
                self._log("settle", spin=spin, number=number,
                          staked=record.staked, paid=record.paid)
                for listener in self.on_settle:
                    listener(record)

    def _draw(self) -> int:
        return self._rng.randrange(37)

    # ----- what a player can observe --------------------------------------------

    def is_light(self, poll: float = 0.05) -> bool:
        """True during the readiness phase.  A look at the table takes ``poll``
        table seconds while it is light, so polling loops move on."""
        light = self.phase().name == LIGHT
        if light and poll:
            self._sleep(poll)
        return light

    def shown_number(self) -> int:
        self._advance()
        return self.history[-1]

    @property
    def last_spin(self) -> int:
        """Number of spins played so far in the session."""
        self._advance()
        return len(self.history) - 1

    def _wait(self, ready, timeout) -> bool:
        timeout = self.timeout if timeout is None else float(timeout)
        deadline = self.now() + timeout
        while True:
            ph = self.phase()
            if ready(ph):
                return True
            t = self.now()
            if t >= deadline:
                return False
            self._sleep(min(ph.ends_at, deadline) - t)

    def wait_betting_open(self, timeout: Optional[float] = None) -> bool:
        """Wait until bets may be placed; the open spin becomes the followed one."""
        ok = self._wait(lambda ph: ph.name == BETTING, timeout)
        if ok:
            self._followed_spin = self.phase_at(self.now()).spin
        return ok

    def wait_betting_closed(self, timeout: Optional[float] = None) -> bool:
        """Wait until betting on the followed spin has closed.

        The followed spin is the one that was open the last time the player
        found betting open; before that, the spin open now or next.
        """
        spin = self._followed_spin
        if spin is None:
            ph = self.phase()
            if ph.name in (NO_MORE_BETS, TABLE_CLOSED):
                return True
            spin = max(ph.spin, 1)
        closes = self.close_time(spin)
        return self._wait(lambda ph: self.now() >= closes and ph.name != LIGHT, timeout)

    # ----- chips and clicks -------------------------------------------------------

    def maximum(self):
        """Table maximum per betting position, as a plain number."""
        return from_cents(self.max_bet_cents)

    def minimum(self):
        return from_cents(self.currency.chips[0])

    def select_chip(self, code, chip) -> None:
        cur = currency(code)
        if cur.code != self.currency.code:
            raise ValueError(f"table {self.name!r} plays in {self.currency.code}, "
                             f"not {cur.code}")
        try:
            cents = to_cents(chip)
        except (TypeError, ValueError):
            cents = None
        if cents not in cur.chips:
            raise ValueError(f"{chip!r} is not a chip of the {cur.code} set "
                             f"({_chip_list(cur)})")
        self.selected_chip = cents
        self._log("chip", chip=cents)

    def spot_at(self, x: float, y: float, screen=REFERENCE_SCREEN) -> Optional[str]:
        """The section whose spot contains the screen point, or None."""
        width, height = screen
        sx = width / REFERENCE_SCREEN[0]
        sy = height / REFERENCE_SCREEN[1]
        hx = SPOT_HALF_SIZE * sx
        hy = SPOT_HALF_SIZE * sy
        for section, (px, py) in SPOTS[self.group].items():
            if abs(x - px * sx) <= hx and abs(y - py * sy) <= hy:
                return section
        return None

    def click(self, x: float, y: float, screen=REFERENCE_SCREEN) -> Optional[str]:
        """A click at a screen point: places the selected chip on the call bet
        of the section whose spot was hit.  Returns that section, or None when
        nothing was placed."""
        section = self.spot_at(x, y, screen)
        self._log("click", x=x, y=y, screen=tuple(screen), section=section)
        if section is None:
            self._miss()
            return None
        return section if self.place(section) else None

    def click_on(self, spot, x: float, y: float) -> Optional[str]:
        """A click that the table page received at a screen point, on the spot
        its drawing has there: a section name, a chip (an int of cents) or
        None (no spot).  A section click places the selected chip; returns
        the section placed on, or None."""
        section = spot if isinstance(spot, str) else None
        self._log("click", x=x, y=y, spot=spot, section=section)
        if spot is None:
            self._miss()
            return None
        if section is None:
            self.select_chip(self.currency.code, from_cents(spot))
            return None
        return section if self.place(section) else None

    def _miss(self) -> None:
        self.missed += 1
        ph = self.phase()
        if ph.name in (BETTING, NO_MORE_BETS):
            self.missed_at[ph.spin] = self.missed_at.get(ph.spin, 0) + 1
        self._log("missed", spin=ph.spin)

    def place(self, section: str) -> bool:
        """Put the selected chip on every position of a section's call bet."""
        if section not in CALL_BETS:
            raise ValueError(f"unknown section: {section!r}")
        ph = self.phase()
        if ph.name != BETTING:
            return self._refuse(section, f"betting is closed ({ph.name})")
        chip = self.selected_chip
        if chip is None:
            return self._refuse(section, "no chip selected")
        record = self.ledger.setdefault(ph.spin, SpinRecord(ph.spin))
        unit = self._section_unit(record, section) + chip
        if unit > self.max_bet_cents:
            return self._refuse(section, "over the table maximum")
        for numbers, chips in CALL_BETS[section]:
            stake = chip * chips
            record.bets.append({"section": section, "numbers": numbers,
                                "chip": chip, "chips": chips, "stake": stake})
            record.staked += stake
        self._log("bet", spin=ph.spin, section=section, chip=chip,
                  stake=chip * CHIPS_PER_CLICK[section])
        return True

    @staticmethod
    def _section_unit(record: SpinRecord, section: str) -> int:
        first = CALL_BETS[section][0][0]
        return sum(b["chip"] for b in record.bets
                   if b["section"] == section and b["numbers"] == first)

    def _refuse(self, section, reason) -> bool:
        self.refused += 1
        self._log("refused", section=section, reason=reason)
        return False

    def mute(self) -> None:
        self._log("mute")

    # ----- ledger ---------------------------------------------------------------------

    def staked_cents(self) -> int:
        return sum(r.staked for r in self.ledger.values())

    def paid_cents(self) -> int:
        return sum(r.paid for r in self.ledger.values())

    def net_cents(self) -> int:
        """The player's net result so far: paid out minus staked, in cents.
        Stakes on a spin not yet played count as staked."""
        self._advance()
        return self.paid_cents() - self.staked_cents()

    def net(self):
        return from_cents(self.net_cents())

    def settled(self) -> List[SpinRecord]:
        """The spins bet on and settled so far, in their order."""
        self._advance()
        return [self.ledger[s] for s in sorted(self.ledger) if self.ledger[s].result is not None]

    def pending_cents(self) -> int:
        """Stakes on spins whose result has not come yet."""
        self._advance()
        return sum(r.staked for r in self.ledger.values() if r.result is None)

    def books_agree(self, initial_balance, final_balance) -> bool:
        """Whether a player's books (start and end balance) match the ledger."""
        return to_cents(final_balance) == to_cents(initial_balance) + self.net_cents()

    def events_of(self, kind: str) -> List[Event]:
        return [e for e in self.events if e.kind == kind]

    def _log(self, kind: str, **detail) -> None:
        t = (self._read_clock() - self._t0) * self.speed if self._t0 is not None else 0.0
        self.events.append(Event(t, kind, detail))

    def __repr__(self) -> str:
        state = "not started" if self._t0 is None else self.phase_at(self.now()).name
        return (f"SimTable({self.name!r}, {self.currency.code}, spins={len(self.history) - 1}, "
                f"{state})")
