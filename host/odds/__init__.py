"""The exact odds beside the host's commands: what `tessaro_odds` computes
for a setting, and how a sampled estimate of the strategy compares with it.

A live setting whose chain is past the module's exact budget is answered by
sampling its runs instead (`answer`); such an answer says that it is
sampled, how many runs it holds and how far its interval reaches, and is
never shown as exact (`sampled_text`).

The estimator of the strategy plays a fixed number of runs, so its count of
successful runs is binomial around the exact success probability; the band
that holds 95% of such estimates is worked out here from the binomial
distribution itself (no normal approximation, which fails near 0% and 100%).
The pictures of the odds of many settings are in :mod:`.maps`.
"""

from __future__ import annotations

import math
import re
import types
from dataclasses import dataclass
from typing import List, Optional, Sequence, Tuple

from host import errors as _errors

#: Runs behind one estimate of the strategy's success percentage.
ESTIMATE_RUNS = 1000

LABELS = ("Won", "Lost", "Table Limit", "Tied")

#: The time a sample of play's opening odds takes: they are an aside there,
#: and the run waits for them.
PLAY_SAMPLE_SECONDS = 3.0

#: Runs behind each sampled cell of a map, a row of a sweep or a rank of the
#: live ranking: a fixed number with a fixed seed, so that these give the same
#: numbers whatever the number of threads or the machine's speed.
TABLE_SAMPLE_RUNS = 10**5


class OddsError(_errors.UsageError):
    """A setting whose odds the module does not solve (its text says why)."""


def _module():
    try:
        import tessaro_odds  # at first use: a missing module is an OddsError, not a failed import
    except ImportError as exc:
        raise OddsError(f"the odds module tessaro_odds cannot be imported ({exc}); build and "
                        "install it into this interpreter first (scripts/setup)") from None
    return tessaro_odds


#: The module's refusals begin with the function that refused ("live(): "),
#: which says nothing to a user of the commands.
_CALLED = re.compile(r"^\w+\(\):\s*")
#: A count of states as the module writes it, digits alone.
_COUNT = re.compile(r"(?<![\d.,])(\d{4,})(?= states?\b)")


def _readable(text: str) -> str:
    """A refusal of the module as one line for the user: without the name of
    the call, and its counts of states grouped as the commands write them."""
    return _COUNT.sub(lambda m: f"{int(m.group(1)):,}", _CALLED.sub("", text.strip(), count=1))


def _solved(call, *args):
    try:
        return call(*args)
    except ValueError as exc:
        raise OddsError(_readable(str(exc))) from None


def offline(base_unit, balance, goal, max_loss):
    """The solved offline chain of one setting (success, expected spins, ...)."""
    m = _module()
    return _solved(m.run, base_unit, balance, goal, max_loss)


def live(table: str, base_unit, balance, goal, max_loss, table_max):
    """The solved live chain: label odds, expected spins and final balance."""
    m = _module()
    return _solved(m.live, table, base_unit, balance, goal, max_loss, table_max)


def answer(table: str, base_unit, balance, goal, max_loss, table_max, *, runs=None,
           seconds=None, seed=None, threads=None):
    """The live odds of a setting: exact (a LiveOdds) within the module's
    budget, sampled (a LiveSample, its `sampled` true) past it, which the
    module tells by its own refusal (TooLarge, a ValueError). The sample
    runs on `threads` threads (every core by default); a seed gives the same
    answer whatever their number."""
    m = _module()
    try:
        return m.live(table, base_unit, balance, goal, max_loss, table_max)
    except m.TooLarge:
        pass
    except ValueError as exc:
        raise OddsError(str(exc)) from None
    options = {"runs": runs, "seed": 0 if seed is None else seed}
    if seconds is not None:
        options["seconds"] = seconds
    if threads is not None:
        options["threads"] = threads
    return _solved(lambda: m.live_sampled(table, base_unit, balance, goal, max_loss,
                                          table_max, **options))


def is_sampled(odds) -> bool:
    return bool(getattr(odds, "sampled", False))


def runs_text(runs: int) -> str:
    """A count of runs: a power of ten as 10^k, any other with separators."""
    digits = str(runs)
    if runs >= 10 and digits == "1" + "0" * (len(digits) - 1):
        return f"10^{len(digits) - 1}"
    return f"{runs:,}"


def sampled_text(share: float, interval: Tuple[float, float], runs: int,
                 level: float) -> str:
    """A sampled share with the farther reach of its interval, in percent:
    "sampled (10^6 runs): 73.21% ± 0.09% (99.9%)"."""
    reach = max(share - interval[0], interval[1] - share, 0.0)
    return (f"sampled ({runs_text(runs)} run{'' if runs == 1 else 's'}): {100 * share:.2f}% ± "
            f"{100 * reach:.2f}% "
            f"({100 * level:g}%)")


def as_shares(odds):
    """The odds with the final balances as shares of the runs: an exact
    answer as it is, a sampled one with its counts divided by its runs."""
    if not is_sampled(odds):
        return odds
    return types.SimpleNamespace(
        labels=odds.labels, expected_spins=odds.expected_spins,
        expected_balance=odds.expected_balance,
        final_balances={b: n / odds.runs for b, n in odds.final_balances.items()})


def optimal(base_units: Sequence, balance, goal, max_loss):
    """(chosen candidate, its exact percentage), by the search's own rules."""
    m = _module()
    return _solved(m.optimal_base_unit, list(base_units), balance, goal, max_loss)


def _binomial_pmf(n: int, p: float) -> List[float]:
    if p <= 0.0:
        return [1.0] + [0.0] * n
    if p >= 1.0:
        return [0.0] * n + [1.0]
    lp, lq = math.log(p), math.log1p(-p)
    lf = [math.lgamma(k + 1) for k in range(n + 1)]
    return [math.exp(lf[n] - lf[k] - lf[n - k] + k * lp + (n - k) * lq) for k in range(n + 1)]


def estimate_band(p: float, n: int = ESTIMATE_RUNS, level: float = 0.95) -> Tuple[float, float]:
    """The central band, in percent, that holds at least `level` of the
    estimates over n runs when the exact success probability is p: no more
    than (1 - level) / 2 of them fall below it, nor above it."""
    pmf = _binomial_pmf(n, p)
    tail = (1.0 - level) / 2
    lo, below = 0, 0.0
    while below + pmf[lo] <= tail:
        below += pmf[lo]
        lo += 1
    hi, above = n, 0.0
    while above + pmf[hi] <= tail:
        above += pmf[hi]
        hi -= 1
    return 100 * lo / n, 100 * hi / n


def inside(estimate_pct: float, band: Tuple[float, float]) -> bool:
    # estimates are counts over ESTIMATE_RUNS in tenths of a percent; the
    # tolerance only absorbs the float division of either side
    return band[0] - 1e-9 <= estimate_pct <= band[1] + 1e-9


def pct(value: float, digits: int = 4) -> str:
    return f"{100 * value:.{digits}f}%"


@dataclass
class Candidate:
    unit: object
    why_not: Optional[str]        # None when eligible, else the amount it passes
    exact: Optional[float]        # exact percentage of a run with this unit
    note: str = ""                # why `exact` is missing


def candidates(base_units: Sequence, balance, goal, max_loss) -> List[Candidate]:
    """Every candidate of the offer with its eligibility (the search's tests,
    in its order) and the exact percentage of a run with it."""
    out = []
    for unit in base_units:
        why = None
        for name, amount in (("goal", goal), ("balance", balance), ("loss limit", max_loss)):
            if not unit <= amount:
                why = f"above the {name}"
                break
        try:
            exact, note = 100 * offline(unit, balance, goal, max_loss).success, ""
        except OddsError as exc:
            exact, note = None, str(exc)
        out.append(Candidate(unit, why, exact, note))
    return out


def states(n: int) -> str:
    return f"{n} state" + ("" if n == 1 else "s")


def live_lines(odds, currency: str, table_max) -> List[str]:
    """What a user reads about a live run's odds, exact or sampled."""
    sampled = is_sampled(odds)
    how = (f"sampled over {runs_text(odds.runs)} runs, its chain too large to solve exactly"
           if sampled else f"exact, solved over {states(odds.states)}")
    lines = [f"live odds of this run (the live strategy as play runs it; {how}; table maximum "
             f"{float(table_max):,.2f} {currency} a position):"]
    width = max(map(len, LABELS))
    for label in LABELS:
        share = odds.labels[label]
        shown = (sampled_text(share, odds.intervals[label], odds.runs, odds.level) if sampled
                 else f"{pct(share, 2):>7}")
        lines.append(f"  {label:<{width}}  {shown}")
    lines.append(f"  expected spins {odds.expected_spins:.2f}, expected final balance "
                 f"{odds.expected_balance:,.2f} {currency}"
                 + (" (means of the sampled runs)" if sampled else ""))
    lines.append("  (a fair single-zero wheel, a fixed table maximum, every bet placed and "
                 "settled)")
    return lines


def live_odds(args, table_max, *, runs=None, seconds=None):
    """The odds of the live run that play would start: exact within the
    module's budget, sampled past it."""
    return answer(args.table, args.base_unit, args.balance, args.goal, args.max_loss, table_max,
                  runs=runs, seconds=seconds)


def wilson_interval(share: float, n: int, z: float = 1.959963984540054):
    """Wilson score interval of a success share measured over n trials."""
    if n <= 0:
        raise ValueError("n must be positive")
    if not 0.0 <= share <= 1.0:
        raise ValueError("share must lie between 0 and 1")
    z2 = z * z
    denom = 1 + z2 / n
    centre = (share + z2 / (2 * n)) / denom
    half = z * math.sqrt(share * (1 - share) / n + z2 / (4 * n * n)) / denom
    return max(0.0, centre - half), min(1.0, centre + half)
