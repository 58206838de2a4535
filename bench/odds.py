"""Times the exact odds of tessaro_odds against the sampled estimates of the
Tessaro module: `run` at each benchmark point against one
Tessaro_Percentage call (1000 simulated runs), `optimal_base_unit` against
Tessaro_Optimal_Base_Unit, and `live` against its budget of 50 ms.

    PYTHONPATH=<build> python bench/odds.py [--quick]

Every time is the median of several repetitions; a ratio above 1 means the
exact answer is that many times faster than the estimate (or the budget).
"""
import argparse
import pathlib
import statistics
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "bench"))

from analysis import CANDIDATES, POINTS, SEARCH_POINTS, load_module, offering, timed  # noqa: E402

LIVE_POINT = ("Roulette", 0.1, 100, 10, 50, 1000)
LIVE_BUDGET = 0.050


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
    args = parser.parse_args()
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


if __name__ == "__main__":
    main()
