"""Times the offline analysis of the Tessaro module against a plain-Python
model of the same rules (model.py) and against a native floor with no
interpreter (analysis_floor, built with -DTESSARO_BENCH=ON), after checking
that all of them give the same values and leave `random` in the same state.

    PYTHONPATH=<build> python bench/analysis.py [--quick] [--floor PATH]

Every ratio is the median of several repetitions; each repetition starts
from the same seed.
"""
import argparse
import os
import pathlib
import random
import statistics
import subprocess
import sys
import time
import types

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "bench"))
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")  # no idle BLAS threads beside the timings

import model  # noqa: E402

POINTS = [(0.1, 100, 10, 50), (1, 100, 10, 50), (0.5, 1000, 100, 500), (0.05, 100, 50, 100)]
CANDIDATES = [0.05, 0.1, 0.2, 0.25, 0.5, 1, 2, 5]
SEARCH_POINTS = [(100, 10, 50), (1000, 100, 500)]
SEED = 20261216


def load_module():
    sys.path.insert(0, str(ROOT))
    from host import xscreen
    xscreen.ensure_display()
    for host in (ROOT / "host" / "services", ROOT / "tests" / "analysis" / "fakehost"):
        if (host / "Borvane.py").exists():
            sys.path.insert(0, str(host))
            break
    import Tessaro
    return Tessaro


def timed(call, repetitions):
    """Median seconds of call() over repetitions, reseeding before each."""
    times = []
    for _ in range(repetitions):
        random.seed(SEED)
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def outcome(call):
    random.seed(SEED)
    value = call()
    return value, random.getstate()


def same(label, a, b):
    if a != b:
        sys.exit(f"MISMATCH {label}: {a[0]!r} != {b[0]!r} or the generator states differ")


def fnv(words):
    h = 1469598103934665603
    for w in words:
        h = ((h ^ w) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return h


def find_floor(given):
    if given:
        return pathlib.Path(given)
    roots = os.environ.get("PYTHONPATH", "").split(os.pathsep) + [str(ROOT / "build" / "dev")]
    for root in filter(None, roots):
        candidate = pathlib.Path(root) / "bench" / "analysis_floor"
        if candidate.exists():
            return candidate
    return None


def run_floor(floor, point, repetitions):
    money = [repr(float(v)) if isinstance(v, float) else str(v) for v in point]
    out = subprocess.run([str(floor), str(SEED), *money, str(repetitions)], check=True,
                         capture_output=True, text=True).stdout.split()
    fields = dict(item.split("=") for item in out)
    return int(fields["yes"]), int(fields["index"]), int(fields["hash"]), float(fields["median_us"]) / 1e6


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="fewer repetitions, for CI")
    parser.add_argument("--floor", help="path of the analysis_floor executable")
    args = parser.parse_args()
    Tessaro = load_module()
    fast_reps, model_reps = (5, 1) if args.quick else (41, 5)
    floor = find_floor(args.floor)

    print(f"seed {SEED}; medians of {fast_reps} (module, floor) and {model_reps} (model) repetitions")
    header = f"{'point':>22} | {'Percentage':>11} | {'model':>10} | {'x model':>8} | {'floor':>10} | {'x floor':>7}"
    print("columns: Percentage = the module's time a call; model = the plain-Python model's; "
          "x model = times faster than the model;")
    print("         floor = the native floor's (no interpreter); "
          "x floor = times slower than the floor (module / floor)")
    print(header)
    print("-" * len(header))
    for point in POINTS:
        module_call = lambda: Tessaro.Tessaro_Percentage(*point, "bench", True)  # noqa: E731
        model_call = lambda: model.percentage(*point, "bench", True)  # noqa: E731
        got = outcome(module_call)
        same(f"Tessaro_Percentage{point}", got, outcome(model_call))
        t_module = timed(module_call, fast_reps)
        t_model = timed(model_call, model_reps)
        floor_cells = f"{'-':>10} | {'-':>7}"
        if floor is not None:
            yes, index, digest, t_floor = run_floor(floor, point, fast_reps)
            state = got[1][1]
            if yes * 100 / 1000 != got[0] or index != state[-1] or digest != fnv(state[:-1]):
                sys.exit(f"MISMATCH floor{point}: {yes} runs, index {index}")
            floor_cells = f"{t_floor * 1e6:8.1f}us | {t_module / t_floor:6.2f}x"
        print(f"{str(point):>22} | {t_module * 1e6:9.1f}us | {t_model * 1e3:8.1f}ms | "
              f"{t_model / t_module:7.0f}x | {floor_cells}")
    if floor is None:
        print("floor: not built (configure with -DTESSARO_BENCH=ON, or pass --floor)")

    print()
    print(f"Tessaro_Optimal_Base_Unit over {CANDIDATES}")
    host = types.SimpleNamespace(get_base_units=lambda casino, table, currency: list(CANDIDATES))
    real_host = Tessaro.Borvane
    Tessaro.Borvane = host
    try:
        for balance, goal, loss in SEARCH_POINTS:
            module_call = lambda: Tessaro.Tessaro_Optimal_Base_Unit(  # noqa: E731
                "casino", "table", "EUR", balance, goal, loss, "bench")
            model_call = lambda: model.optimal_base_unit(CANDIDATES, balance, goal, loss, "bench")  # noqa: E731
            with open(os.devnull, "w") as quiet:
                stdout, sys.stdout = sys.stdout, quiet
                try:
                    got = outcome(module_call)
                    same(f"Tessaro_Optimal_Base_Unit{(balance, goal, loss)}", got, outcome(model_call))
                    t_module = timed(module_call, max(3, fast_reps // 4))
                    t_model = timed(model_call, 1)
                finally:
                    sys.stdout = stdout
            print(f"{str((balance, goal, loss)):>22} | {t_module * 1e3:9.2f}ms | {t_model * 1e3:8.0f}ms | "
                  f"{t_model / t_module:7.0f}x   -> {got[0]}")
    finally:
        Tessaro.Borvane = real_host

    print()
    point = POINTS[0]
    calls = 200 if args.quick else 2000
    module_call = lambda: [Tessaro.Tessaro_Simulator(*point) for _ in range(calls)]  # noqa: E731
    model_call = lambda: [model.simulator(*point) for _ in range(calls)]  # noqa: E731
    same(f"Tessaro_Simulator{point}", outcome(module_call), outcome(model_call))
    t_module = timed(module_call, max(3, fast_reps // 4)) / calls
    t_model = timed(model_call, max(3, model_reps)) / calls
    print(f"Tessaro_Simulator{point}: {t_module * 1e6:.2f}us a call, model {t_model * 1e6:.1f}us: "
          f"{t_model / t_module:.1f}x")


if __name__ == "__main__":
    main()
