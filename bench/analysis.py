"""Times the offline analysis of the Tessaro module against a plain-Python
model of the same rules (model.py) and against two native floors with no
interpreter, built with -DTESSARO_BENCH=ON: analysis_floor (the module's own
native loop) and, on AVX2 processors, analysis_floor_planes (the same draws
made the fastest way the floor's author knows), after checking that all of
them give the same values and leave `random` in the same state.

    PYTHONPATH=<build> python bench/analysis.py [--quick] [--floor PATH]

Every time is the least of several repetitions (the machine is shared, and
the least is the repetition that was disturbed least), taken in rounds spread
over the whole run for the estimates and the searches; each repetition
starts from the same seed. TESSARO_SIMD=portable|sse2|avx2|avx512 forces
the draw level of both the module and the floor.
"""
import argparse
import contextlib
import os
import pathlib
import random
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
    from host.screen import xscreen
    xscreen.ensure_display()
    import host  # noqa: F401  (puts the host's services on the path)
    import Tessaro
    return Tessaro


def timed(call, repetitions):
    """Least seconds of call() over repetitions, reseeding before each."""
    times = []
    for _ in range(repetitions):
        random.seed(SEED)
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return min(times)


@contextlib.contextmanager
def offering(tessaro, candidates):
    """The search's host for a while: get_base_units offers `candidates`, and
    the search's progress line goes nowhere."""
    host = types.SimpleNamespace(get_base_units=lambda casino, table, currency: list(candidates))
    real_host, tessaro.Borvane = tessaro.Borvane, host
    try:
        with open(os.devnull, "w") as quiet, contextlib.redirect_stdout(quiet):
            yield
    finally:
        tessaro.Borvane = real_host


def per_call(call, calls, repetitions):
    """Least seconds of one call, timed over loops of `calls` calls."""
    best = float("inf")
    for _ in range(repetitions):
        start = time.perf_counter()
        for _ in range(calls):
            call()
        best = min(best, (time.perf_counter() - start) / calls)
    return best


def per_seeded_call(call, state, repetitions):
    """Least seconds of one call from the generator state `state`."""
    clock = time.perf_counter_ns
    overhead = min(-clock() + clock() for _ in range(1000))
    best = float("inf")
    for _ in range(repetitions):
        random.setstate(state)
        start = clock()
        call()
        best = min(best, clock() - start - overhead)
    return best / 1e9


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


def find_planes(floor):
    """The stronger floor beside `floor`, when it is built and runs here."""
    if floor is None:
        return None
    planes = floor.with_name("analysis_floor_planes")
    if not planes.exists():
        return None
    probe = subprocess.run([str(planes), str(SEED), "1", "100", "10", "50", "1"], capture_output=True)
    return planes if probe.returncode == 0 else None


def run_floor(floor, point, repetitions):
    money = [repr(float(v)) if isinstance(v, float) else str(v) for v in point]
    out = subprocess.run([str(floor), str(SEED), *money, str(repetitions)], check=True,
                         capture_output=True, text=True).stdout.split()
    fields = dict(item.split("=") for item in out)
    return (int(fields["yes"]), int(fields["index"]), int(fields["hash"]), int(fields["spins"]), fields["level"],
            float(fields["best_us"]) / 1e6)


def _check_floor(label, point, run, got):
    """Exits when a floor's answer or generator state is not the module's."""
    yes, index, digest = run[:3]
    state = got[1][1]
    if yes * 100 / 1000 != got[0] or index != state[-1] or digest != fnv(state[:-1]):
        sys.exit(f"MISMATCH {label}{point}: {yes} runs, index {index}")


def spins_of_run(point, state):
    """The spins of one run of the rules from `state`."""
    counted = []
    real = model.random
    model.random = types.SimpleNamespace(randint=lambda a, b: counted.append(1) or real.randint(a, b))
    try:
        random.setstate(state)
        model.tessaro_simulator(*point)
    finally:
        model.random = real
    return len(counted)


LEGEND = """\
  spins    spins of the estimate's 1000 runs (the floor counts them)
  model    the plain-Python rules (bench/model.py), one estimate
  module   Tessaro_Percentage, one estimate
  floor    analysis_floor: the module's native rules and draws in one native
           loop, no interpreter at all (its level: {level})
  planes   analysis_floor_planes: the same draws as bit planes of the
           generator's words, made inside the walk ({planes})
  ns/spin  module, floor and planes, time of the estimate over its spins
  x model  model / module: how many times faster the module is than the rules
  /floor   module / floor: the module's cost over the native floor's
  /planes  module / planes: the same over the stronger floor's"""


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="fewer repetitions, for CI")
    parser.add_argument("--floor", help="path of the analysis_floor executable")
    args = parser.parse_args()
    Tessaro = load_module()
    fast_reps, model_reps = (5, 1) if args.quick else (41, 5)
    # The machine is shared and slows down in spells that can outlast a whole
    # timing loop: the module and the floor are timed in rounds over all the
    # points, so that each point's least time comes from several moments.
    rounds = 1 if args.quick else 5
    floor = find_floor(args.floor)
    planes = find_planes(floor)

    print(f"seed {SEED}; least of {rounds} round{'s' * (rounds > 1)} of {fast_reps} (module, floor) and of "
          f"{model_reps} (model) repetitions")
    header = (f"{'point':>22} | {'spins':>7} | {'model':>9} | {'module':>9} | {'floor':>9} | "
              f"{'planes':>9} | {'ns/spin':>22} | {'x model':>7} | {'/floor':>6} | {'/planes':>7}")
    print(header)
    print("-" * len(header))
    estimates = {point: (lambda point=point: Tessaro.Tessaro_Percentage(*point, "bench", True)) for point in POINTS}
    outcomes, t_model, floor_runs, planes_runs = {}, {}, {}, {}
    for point in POINTS:
        model_call = lambda: model.tessaro_percentage(*point, "bench", True)  # noqa: E731
        outcomes[point] = outcome(estimates[point])
        same(f"Tessaro_Percentage{point}", outcomes[point], outcome(model_call))
        t_model[point] = timed(model_call, model_reps)
    t_module = dict.fromkeys(POINTS, float("inf"))
    t_floor = dict.fromkeys(POINTS, float("inf"))
    t_planes = dict.fromkeys(POINTS, float("inf"))
    for _ in range(rounds):
        for point in POINTS:
            t_module[point] = min(t_module[point], timed(estimates[point], fast_reps))
            if floor is not None:
                floor_runs[point] = run_floor(floor, point, fast_reps)
                t_floor[point] = min(t_floor[point], floor_runs[point][-1])
            if planes is not None:
                planes_runs[point] = run_floor(planes, point, fast_reps)
                t_planes[point] = min(t_planes[point], planes_runs[point][-1])
    level = "not built"
    for point in POINTS:
        spins, floor_cell, planes_cell, per_spin, ratio, planes_ratio = "-", "-", "-", "-", "-", "-"
        if floor is not None:
            spins, level = floor_runs[point][3], floor_runs[point][4]
            _check_floor("floor", point, floor_runs[point], outcomes[point])
            floor_cell = f"{t_floor[point] * 1e6:7.1f}us"
            per_spin = f"{t_module[point] / spins * 1e9:.2f} / {t_floor[point] / spins * 1e9:.2f}"
            ratio = f"{t_module[point] / t_floor[point]:5.2f}x"
        if planes is not None:
            _check_floor("planes", point, planes_runs[point], outcomes[point])
            planes_cell = f"{t_planes[point] * 1e6:7.1f}us"
            per_spin += f" / {t_planes[point] / spins * 1e9:.2f}"
            planes_ratio = f"{t_module[point] / t_planes[point]:5.2f}x"
        print(f"{str(point):>22} | {spins:>7} | {t_model[point] * 1e3:7.1f}ms | {t_module[point] * 1e6:7.1f}us | "
              f"{floor_cell:>9} | {planes_cell:>9} | {per_spin:>22} | {t_model[point] / t_module[point]:6.0f}x | "
              f"{ratio:>6} | {planes_ratio:>7}")
    print(LEGEND.format(level=level, planes="built" if planes is not None else "not built or not run here"))
    if floor is None:
        print("floor: not built (configure with -DTESSARO_BENCH=ON, or pass --floor)")

    print()
    print(f"Tessaro_Optimal_Base_Unit over {CANDIDATES}")
    for balance, goal, loss in SEARCH_POINTS:
        module_call = lambda: Tessaro.Tessaro_Optimal_Base_Unit(  # noqa: E731
            "casino", "table", "EUR", balance, goal, loss, "bench")
        model_call = lambda: model.tessaro_optimal_base_unit(CANDIDATES, balance, goal, loss, "bench")  # noqa: E731
        with offering(Tessaro, CANDIDATES):
            got = outcome(module_call)
            same(f"Tessaro_Optimal_Base_Unit{(balance, goal, loss)}", got, outcome(model_call))
            t_search = t_search_model = float("inf")
            for _ in range(min(rounds, 3)):  # in turns, as above
                t_search = min(t_search, timed(module_call, fast_reps))
                t_search_model = min(t_search_model, timed(model_call, 1))
        print(f"{str((balance, goal, loss)):>22} | {t_search * 1e3:9.2f}ms | {t_search_model * 1e3:8.0f}ms | "
              f"{t_search_model / t_search:7.0f}x   -> {got[0]}")

    print("  (module and model times of one search; x model as above)")

    print()
    point = POINTS[0]
    calls = 200 if args.quick else 2000
    module_call = lambda: [Tessaro.Tessaro_Simulator(*point) for _ in range(calls)]  # noqa: E731
    model_call = lambda: [model.tessaro_simulator(*point) for _ in range(calls)]  # noqa: E731
    same(f"Tessaro_Simulator{point}", outcome(module_call), outcome(model_call))
    t_module = timed(module_call, max(3, fast_reps // 4)) / calls
    t_model = timed(model_call, max(3, model_reps)) / calls
    print(f"Tessaro_Simulator{point}, {calls} runs in a row: {t_module * 1e6:.2f}us a run, "
          f"model {t_model * 1e6:.1f}us: {t_model / t_module:.1f}x")

    # A run that makes no spin (the goal is reached at once): the fixed cost of
    # a call, beside that of a C function that does next to nothing.
    no_spin = (1, 100, 0, 50)
    reps = 5 if args.quick else 15
    t_none = per_call(lambda: Tessaro.Tessaro_Simulator(*no_spin), 2000, reps)
    t_noop = per_call(lambda: id(no_spin), 2000, reps)
    t_none_model = per_call(lambda: model.tessaro_simulator(*no_spin), 2000, reps)
    print(f"Tessaro_Simulator{no_spin}, no spin: {t_none * 1e9:.0f}ns a call (the loop's lambda and id(x), "
          f"a C call of next to nothing, take {t_noop * 1e9:.0f}ns); model {t_none_model * 1e9:.0f}ns")

    # One seeded run of 31 spins, from the same generator state each time.
    random.seed(SEED)
    while True:
        state = random.getstate()
        if spins_of_run(point, state) == 31:
            break
        random.setstate(state)
        random.getrandbits(32)
    reps = 300 if args.quick else 3000
    t_run = per_seeded_call(lambda: Tessaro.Tessaro_Simulator(*point), state, reps)
    t_run_model = per_seeded_call(lambda: model.tessaro_simulator(*point), state, max(30, reps // 10))
    random.setstate(state)
    one = Tessaro.Tessaro_Simulator(*point), random.getstate()
    random.setstate(state)
    same(f"seeded Tessaro_Simulator{point}", one, (model.tessaro_simulator(*point), random.getstate()))
    print(f"Tessaro_Simulator{point}, one seeded run of 31 spins: {t_run * 1e9:.0f}ns, "
          f"model {t_run_model * 1e9:.0f}ns: {t_run_model / t_run:.1f}x")


if __name__ == "__main__":
    main()
