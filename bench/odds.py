"""Times the exact odds of tessaro_odds against the sampled estimates of the
Tessaro module: `run` at each benchmark point against one
Tessaro_Percentage call (1000 simulated runs), `optimal_base_unit` against
Tessaro_Optimal_Base_Unit, and `live` against its budget of 50 ms; then
the largest live settings, each solved in a process of its own for its peak
memory, against the offline solve of 3.75 million states in the same run,
and the refusal of settings past the budget; and the sampler on settings
past the budget, in spins a second of CPU on one thread (its target is
500 million) and on every core.

    PYTHONPATH=<build> python bench/odds.py [--quick | --large]

Every time is the median of several repetitions; a ratio above 1 means the
exact answer is that many times faster than the estimate (or the budget).
The large settings are timed once each, in CPU seconds (the machine may be
shared); their ratio is live time over offline time: at most 2 for the
235,000-state setting, at most 10 up to a million states.
"""
import argparse
import json
import os
import pathlib
import statistics
import subprocess
import sys
import textwrap
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "bench"))

from analysis import CANDIDATES, POINTS, SEARCH_POINTS, load_module, offering, timed  # noqa: E402

LIVE_POINT = ("Roulette", 0.1, 100, 10, 50, 1000)
LIVE_BUDGET = 0.050

OFFLINE_LARGE = (0.01, 10000, 5000, 10000)  # 3.75 million states, acyclic
# The largest live settings of a grid of realistic ones (base units 0.01-5,
# balances 50-10,000, goals and loss limits as shares of the balance, table
# maxima 100-5,000), and where each stands against the ratios.
LIVE_LARGE = [
    (("Roulette", 0.1, 1000, 100, 500, 1000), 2),
    (("Instant Roulette", 0.05, 500, 100, 400, 20), 10),
    (("Roulette", 0.125, 300, 30, 200, 1000), 10),
    (("Roulette", 0.05, 1000, 200, 1000, 1000), None),  # 1.15 million states
    (("Roulette", 0.01, 1000, 150, 700, 1000), None),   # near the 5 million budget: memory
]
# Live settings of about 100k, 500k, 1M, 2M, 3M and 5M states (a finer base
# unit against the same balance), for how the cost a state grows; the
# targets: at most 1 us a state, 20 times the offline solve's time a state,
# 1.3 times the smallest row's time a state, and 600 MB at 5M states.
LIVE_SCALING = [
    ("Roulette", 0.3, 1000, 150, 700, 1000),
    ("Roulette", 0.07, 1000, 150, 700, 1000),
    ("Roulette", 0.04, 1000, 150, 700, 1000),
    ("Roulette", 0.02, 1000, 150, 700, 1000),
    ("Roulette", 0.02, 1000, 200, 1000, 1000),
    ("Roulette", 0.01, 1000, 150, 700, 1000),
    ("Roulette", 0.01, 1000, 150, 740.55, 1000),  # 4,999,961 states: the budget's last cent of loss limit
]
SCALING_TARGETS = {"us": 1.0, "ratio": 20.0, "growth": 1.3, "peak_mb": 600.0}
# Past the budget: far past it, and just past it by the count (5,000,011 to
# 5,063,750 states), which the exploration used to build for seconds before
# refusing; the target for each refusal: 0.1 s of CPU and 100 MB.
PAST_BUDGET = [("Roulette", 0.001, 1000, 200, 1000, 1000), ("Roulette", 0.01, 10000, 1000, 5000, 5000),
               ("Roulette", 0.01, 1000, 150, 740.56, 1000), ("Roulette", 0.02, 2100, 315, 1470, 1000),
               ("Roulette", 0.05, 5300, 795, 3710, 1000)]
REFUSAL_TARGETS = {"cpu": 0.1, "peak_mb": 100.0}

CHILD = textwrap.dedent("""
    import json, resource, sys, time
    import tessaro_odds
    name, args = json.loads(sys.argv[1])
    cpu, wall = time.process_time(), time.perf_counter()
    try:
        states = getattr(tessaro_odds, name)(*args).states
    except ValueError as refused:
        states = str(refused)
    print(json.dumps({"states": states, "cpu": time.process_time() - cpu, "wall": time.perf_counter() - wall,
                      "peak_mb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024}))
""")


def in_child(name, args):
    """One call in a fresh interpreter: its states (or refusal), CPU and wall
    seconds, and the process's peak resident memory in MB."""
    done = subprocess.run([sys.executable, "-c", CHILD, json.dumps([name, list(args)])], capture_output=True,
                          text=True, env=os.environ, check=True)
    return json.loads(done.stdout)


def large_settings(quick):
    """The largest settings against the offline solve, measured in the same run."""
    base = in_child("run", OFFLINE_LARGE)
    print(f"offline run{OFFLINE_LARGE}: {base['states']:,} states, {base['cpu']:.2f}s CPU "
          f"({base['wall']:.2f}s wall), peak {base['peak_mb']:.0f} MB")
    header = f"{'live setting':>46} | {'states':>9} | {'CPU s':>7} | {'wall s':>7} | {'ratio':>6} | {'at most':>7} | {'peak MB':>7}"
    print(header)
    print("-" * len(header))
    for setting, bound in LIVE_LARGE[:1] if quick else LIVE_LARGE:
        m = in_child("live", setting)
        ratio = m["cpu"] / base["cpu"]
        print(f"{str(setting):>46} | {m['states']:>9,} | {m['cpu']:7.2f} | {m['wall']:7.2f} | {ratio:6.1f} | "
              f"{bound or '-':>7} | {m['peak_mb']:7.0f}")
    if not quick:
        live_scaling(base)
    print()
    print(f"refusals past the budget (targets: {REFUSAL_TARGETS['cpu'] * 1e3:.0f}ms CPU, "
          f"{REFUSAL_TARGETS['peak_mb']:.0f} MB)")
    for setting in PAST_BUDGET:
        m = in_child("live", setting)
        met = m["cpu"] <= REFUSAL_TARGETS["cpu"] and m["peak_mb"] <= REFUSAL_TARGETS["peak_mb"]
        print(f"refused {setting}: {m['cpu'] * 1e3:.2f}ms CPU, peak {m['peak_mb']:.0f} MB "
              f"({'met' if met else 'MISSED'}): {m['states']}")


# Settings past the exact budget, with runs of some 16,000, 36,000 and 25
# spins, and the sampler's target on one core.
SAMPLED = [("Roulette", 0.01, 10000, 1000, 5000, 5000), ("Roulette", 0.001, 1000, 200, 1000, 1000),
           ("Roulette", 0.1, 100_000, 5, 50_000, 500)]
SAMPLED_TARGET = 500e6


def sampled_speed(quick):
    """The sampler past the budget: spins a second of CPU on one thread, the
    best of a few tries (the machine may be shared), and a sample of 2 s
    (0.5 s quick) on every core."""
    import tessaro_odds

    header = (f"{'sampled setting':>46} | {'spins/run':>9} | {'1 thread M spins/s':>18} | "
              f"{'/ target':>8} | {'all threads':>22}")
    print(header)
    print("-" * len(header))
    for setting in SAMPLED:
        runs = 100_000 if setting[3] < 100 else 1000
        rates = []
        for _ in range(2 if quick else 5):
            cpu = time.process_time()
            one = tessaro_odds.live_sampled(*setting, runs=runs, threads=1)
            rates.append(one.expected_spins * one.runs / (time.process_time() - cpu))
        wall = time.perf_counter()
        every = tessaro_odds.live_sampled(*setting, seconds=0.5 if quick else 2.0)
        wall = time.perf_counter() - wall
        print(f"{str(setting):>46} | {one.expected_spins:9.0f} | {max(rates) / 1e6:18.0f} | "
              f"{max(rates) / SAMPLED_TARGET:8.2f} | {every.runs:>9,} runs in {wall:4.1f}s")


def live_scaling(base):
    """The cost a state of the live solve from 100k to 5M states, against the
    offline solve's cost a state measured in the same run."""
    base_us = base["cpu"] / base["states"] * 1e6
    print()
    print(f"live cost a state against the offline solve's {base_us:.3f}us a state "
          f"(targets: {SCALING_TARGETS['us']:g}us, {SCALING_TARGETS['ratio']:g}x, growth "
          f"{SCALING_TARGETS['growth']:g}x, {SCALING_TARGETS['peak_mb']:.0f} MB)")
    header = (f"{'live setting':>42} | {'states':>9} | {'CPU s':>7} | {'us/state':>8} | {'x offline':>9} | "
              f"{'growth':>6} | {'peak MB':>7}")
    print(header)
    print("-" * len(header))
    first = None
    for setting in LIVE_SCALING:
        m = in_child("live", setting)
        if not isinstance(m["states"], int):
            print(f"{str(setting):>42} | refused: {m['states']}")
            continue
        us = m["cpu"] / m["states"] * 1e6
        first = first or us
        print(f"{str(setting):>42} | {m['states']:>9,} | {m['cpu']:7.2f} | {us:8.3f} | {us / base_us:9.1f} | "
              f"{us / first:6.2f} | {m['peak_mb']:7.0f}")


def cpu_timed(call, repetitions):
    """Median CPU seconds of call() over repetitions."""
    times = []
    for _ in range(repetitions):
        start = time.process_time()
        call()
        times.append(time.process_time() - start)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="fewer repetitions, for CI")
    parser.add_argument("--large", action="store_true", help="only the large settings, each in a process of its own")
    args = parser.parse_args()
    if args.large:
        large_settings(False)
        return
    Tessaro = load_module()
    import tessaro_odds
    reps = 5 if args.quick else 31

    print(f"medians of {reps} repetitions")
    header = (f"{'point':>22} | {'exact %':>9} | {'estimate':>8} | {'states':>6} | {'run':>9} | "
              f"{'Percentage':>10} | {'x faster':>8}")
    print(header)
    print("-" * len(header))
    for point in POINTS:
        exact = tessaro_odds.run(*point)
        estimate = Tessaro.Tessaro_Percentage(*point, "bench", True)
        t_run = timed(lambda: tessaro_odds.run(*point), reps)
        t_estimate = timed(lambda: Tessaro.Tessaro_Percentage(*point, "bench", True), reps)
        print(f"{str(point):>22} | {100 * exact.success:9.4f} | {estimate:8.1f} | {exact.states:6d} | "
              f"{t_run * 1e6:7.1f}us | {t_estimate * 1e6:8.1f}us | {t_estimate / t_run:7.1f}x")

    print()
    print(f"optimal_base_unit over {CANDIDATES}")
    for balance, goal, loss in SEARCH_POINTS:
        search = lambda: tessaro_odds.optimal_base_unit(CANDIDATES, balance, goal, loss)  # noqa: E731
        sampled = lambda: Tessaro.Tessaro_Optimal_Base_Unit(  # noqa: E731
            "casino", "table", "EUR", balance, goal, loss, "bench")
        with offering(Tessaro, CANDIDATES):
            estimate = sampled()
            t_sampled = timed(sampled, max(3, reps // 4))
        best = search()
        t_search = timed(search, reps)
        print(f"{str((balance, goal, loss)):>22} | exact {best[0]} at {best[1]:.4f}% in {t_search * 1e3:.2f}ms"
              f" | estimate {estimate[0]} at {estimate[1]}% in {t_sampled * 1e3:.2f}ms"
              f" | {t_sampled / t_search:.1f}x")

    print()
    odds = tessaro_odds.live(*LIVE_POINT)
    t_live = timed(lambda: tessaro_odds.live(*LIVE_POINT), max(3, reps // 3))
    cpu_live = cpu_timed(lambda: tessaro_odds.live(*LIVE_POINT), max(3, reps // 3))
    labels = ", ".join(f"{k} {v:.4f}" for k, v in odds.labels.items())
    print(f"live{LIVE_POINT}: {labels}; {odds.expected_spins:.2f} spins, final balance "
          f"{odds.expected_balance:.2f}; {odds.states} states")
    print(f"live: {t_live * 1e3:.1f}ms ({cpu_live * 1e3:.1f}ms of CPU time) against a budget of "
          f"{LIVE_BUDGET * 1e3:.0f}ms: {LIVE_BUDGET / t_live:.2f}x ({LIVE_BUDGET / cpu_live:.2f}x of CPU time)")

    print()
    large_settings(args.quick)

    print()
    sampled_speed(args.quick)


if __name__ == "__main__":
    main()
