"""What one live run risks, and what a series of runs does to a bankroll,
both from the exact distribution of one run's final balance.

A run's result is its final balance minus its start. Every run of a series
starts with the same setting, so its result has the same distribution
whatever the bankroll holds: the bankroll after k runs is the start plus k
independent results, and its distribution is the run's convolved k times.
A bankroll under the run's balance cannot start another run; its mass stays
where it fell (ruin) and takes no further part. The amounts are counted in
cents, on the coarsest grid that holds every result, so the sums are those
of the distribution itself and no sampling is involved.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Dict, List, Optional

from host import errors as _errors
from host.amounts import money, signed_money

#: The most bankroll values a series keeps: past it the convolution would
#: take minutes and hundreds of megabytes.
MAX_POINTS = 4_000_000


#: The most multiply-adds a series may take (some ten seconds of the machine).
MAX_WORK = 20_000_000_000


class TooLong(_errors.UsageError):
    """A series whose bankroll takes more values than MAX_POINTS."""


def cents(amount) -> int:
    return int(round(float(amount) * 100))


# ----- one run -----------------------------------------------------------------------

@dataclass(frozen=True)
class Risk:
    expected: float               # expected result of a run, final balance minus the start
    won: float                    # chance that the run is won
    won_mean: Optional[float]     # mean final balance of a won run (None: no run is won)
    other_mean: Optional[float]   # mean final balance of every other run


def risk(final_balances: Dict[float, float], balance, goal) -> Risk:
    """A run is won when it ends on at least the start plus the goal (the
    close-out's first test), so the final balances split into won runs and
    the others."""
    start, target = cents(balance), cents(balance) + cents(goal)
    won = [(b, p) for b, p in final_balances.items() if cents(b) >= target]
    other = [(b, p) for b, p in final_balances.items() if cents(b) < target]
    total = sum(p for _, p in final_balances.items())
    mean = sum(b * p for b, p in final_balances.items()) / total
    return Risk(expected=mean - start / 100, won=sum(p for _, p in won) / total,
                won_mean=_mean(won), other_mean=_mean(other))


def _mean(pairs) -> Optional[float]:
    mass = sum(p for _, p in pairs)
    return sum(b * p for b, p in pairs) / mass if mass > 0 else None


def risk_line(odds, balance, goal, currency: str) -> str:
    """The expected result of a run and what a won run and a lost one end on."""
    if not getattr(odds, "final_balances", None):
        return "  expected result of a run: not known (no distribution of its final balance)"
    r = risk(odds.final_balances, balance, goal)
    start = cents(balance) / 100
    # a run that is not won is lost unless some runs end at the table limit or tied
    mixed = odds.labels.get("Table Limit", 0) or odds.labels.get("Tied", 0)
    others = "a run not won" if mixed else "a lost run"
    parts = []
    if r.won_mean is not None:
        parts.append(f"a won run ends on {money(r.won_mean)} on average "
                     f"({signed_money(r.won_mean - start)})")
    if r.other_mean is not None:
        ends = " on average" if r.won_mean is None else ""
        parts.append(f"{others} {'ends ' if ends else ''}on {money(r.other_mean)}{ends} "
                     f"({signed_money(r.other_mean - start)})")
    line = f"  expected result of a run {signed_money(r.expected)} {currency}: " \
           + ", ".join(parts)
    if r.won_mean is not None and r.other_mean is not None:
        line += (f"; {money(start - r.other_mean)} risked to win "
                 f"{money(r.won_mean - start)}")
    return line + (" (sampled)" if getattr(odds, "sampled", False) else "")


# ----- a series of runs --------------------------------------------------------------

@dataclass(frozen=True)
class Series:
    bankroll: int                 # the start, in cents
    floor: int                    # the least bankroll that starts a run, in cents
    runs: int
    values: List[int]             # the bankroll values after the last run, in cents
    after: List[float]            # their probabilities
    ruin_by: List[float]          # ruin_by[k - 1]: chance of ruin within the first k runs
    grows_by: List[float]         # grows_by[k - 1]: chance the bankroll is above the start
    expected_by: List[float]      # expected_by[k - 1]: expected bankroll (cents) after k runs

    @property
    def grows(self) -> float:
        return self.grows_by[-1]

    def quantile(self, q: float) -> int:
        """The least bankroll (cents) at or under which at least q of the mass lies."""
        total = 0.0
        for value, p in zip(self.values, self.after):
            total += p
            if total >= q - 1e-12:
                return value
        return self.values[-1]


def series(final_balances: Dict[float, float], balance, bankroll, runs: int) -> Series:
    """`runs` runs in a row from `bankroll`, each started with `balance`."""
    import numpy  # with matplotlib; loaded only by the commands that need it

    start, floor = cents(bankroll), cents(balance)
    results = {}
    for b, p in final_balances.items():
        d = cents(b) - floor
        results[d] = results.get(d, 0.0) + p
    low, high = min(results), max(results)
    step = math.gcd(*results) or 1     # every bankroll is the start plus a multiple of it
    # a bankroll that can start a run is at least the floor, so none falls
    # under floor + low; grid index i holds the bankroll base + i * step
    lowest = min(start, floor + low)
    base = start - step * ((start - lowest) // step)
    size = (start + runs * max(high, 0) - base) // step + 1
    width = (high - low) // step + 1
    if size > MAX_POINTS or _work(size, width, runs) > MAX_WORK:
        raise TooLong(f"{runs} runs of this setting from this bankroll are too many to "
                      f"convolve exactly here ({size:,} bankroll values); choose fewer runs")
    kernel = numpy.zeros(width)
    for d, p in results.items():
        kernel[(d - low) // step] += p
    shift = low // step
    grid = numpy.zeros(size)
    top = (start - base) // step                      # the highest index that holds mass
    grid[top] = 1.0
    first_live = max(0, -(-(floor - base) // step))   # the first index at or over the floor
    at = base + step * numpy.arange(size)
    ruin_by, grows_by, expected_by = [], [], []
    for _ in range(runs):
        if top >= first_live:
            live = grid[first_live:top + 1].copy()
            grid[first_live:top + 1] = 0.0
            spread = _convolve(numpy, live, kernel)
            lo = first_live + shift
            grid[lo:lo + len(spread)] += spread
            top = max(top, lo + len(spread) - 1)
        ruin_by.append(float(grid[:first_live].sum()))
        grows_by.append(float(grid[at > start].sum()))
        expected_by.append(float((grid * at).sum()))
    held = numpy.nonzero(grid > 0)[0]
    return Series(bankroll=start, floor=floor, runs=runs, values=[int(at[i]) for i in held],
                  after=[float(grid[i]) for i in held], ruin_by=ruin_by, grows_by=grows_by,
                  expected_by=expected_by)


def _costs(n: int, width: int):
    """(direct, by Fourier transform): the multiply-adds of convolving n
    values with the run's width of them, each way."""
    m = n + width - 1
    return n * width, 25 * m * max(1, m.bit_length())


def _work(size: int, width: int, runs: int) -> int:
    """The multiply-adds of a series: the k-th run spreads at most k widths."""
    return sum(min(_costs(min(size, k * width), width)) for k in range(1, runs + 1))


def _convolve(numpy, values, kernel):
    """The convolution, term by term while that is cheap, else by the
    Fourier transform, whose rounding leaves some 1e-16 of the largest value
    where the mass is 0, or below 0: what is under 1e-14 of it is set to 0
    (a chance that no line or picture shows)."""
    direct, fourier = _costs(len(values), len(kernel))
    if direct <= fourier:
        return numpy.convolve(values, kernel)
    m = len(values) + len(kernel) - 1
    n = 1 << (m - 1).bit_length()
    out = numpy.fft.irfft(numpy.fft.rfft(values, n) * numpy.fft.rfft(kernel, n), n)[:m]
    out[out < 1e-14 * out.max()] = 0.0
    return out


def shown_runs(runs: int, most: int = 12) -> List[int]:
    """The runs a table of a series lists: each of a short series, else the
    first, the last and every n-th between them, at most about `most`."""
    if runs <= most:
        return list(range(1, runs + 1))
    every = -(-runs // (most - 2))
    return sorted({1, runs, *range(every, runs, every)})


def series_lines(s: Series, currency: str) -> List[str]:
    """What a user reads about a series."""
    def m(c):
        return money(c / 100)
    lines = [f"{'after run':>9}  {'ruined by then':>14}  {'bankroll grown':>14}  "
             f"{'expected bankroll':>17}"]
    for k in shown_runs(s.runs):
        lines.append(f"{k:>9}  {100 * s.ruin_by[k - 1]:>13.2f}%  {100 * s.grows_by[k - 1]:>13.2f}%"
                     f"  {m(s.expected_by[k - 1]):>13} {currency}")
    quantiles = ", ".join(f"{label} {m(s.quantile(q))}" for label, q in
                          (("5%", 0.05), ("25%", 0.25), ("median", 0.5), ("75%", 0.75),
                           ("95%", 0.95)))
    lines.append(f"after {s.runs} run{'' if s.runs == 1 else 's'}: the bankroll grows with "
                 f"chance {100 * s.grows:.2f}%, is ruined with chance "
                 f"{100 * s.ruin_by[-1]:.2f}%, expected {m(s.expected_by[-1])} {currency}")
    lines.append(f"  the bankroll after {s.runs}: {quantiles} {currency} (its quantiles)")
    return lines
