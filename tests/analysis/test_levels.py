"""The draw levels (portable, sse2, avx2, avx512): every level the processor
has gives the very same runs, draws and generator state, forced with
TESSARO_SIMD; the streak walk against the spin-by-spin loop and the
double-valued loop, each against the rules in Python, here and cross-built
for 64-bit Arm (the portable level alone) under emulation."""
import os
import pathlib
import platform
import random
import subprocess
import sys

import pytest

from analysis import drivers
from analysis.streaks import mid_streak_cases
from bench import model

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent


def cpu_flags():
    try:
        text = pathlib.Path("/proc/cpuinfo").read_text()
    except OSError:
        return set()
    for line in text.splitlines():
        if line.startswith("flags"):
            return set(line.split(":", 1)[1].split())
    return set()


FLAGS = cpu_flags()
X86_64 = platform.machine().lower() in ("x86_64", "amd64")
NEEDS = {"portable": set(), "sse2": {"sse2"}, "avx2": {"sse2", "avx2", "bmi1", "bmi2", "popcnt"},
         "avx512": {"sse2", "avx2", "bmi1", "bmi2", "popcnt", "avx512f", "avx512bw", "avx512vbmi", "avx512_vbmi2"}}
LEVELS = [level for level, needs in NEEDS.items() if level == "portable" or (X86_64 and needs <= FLAGS)]
MISSING = [level for level in NEEDS if level not in LEVELS]


def child_env(**extra):
    """This interpreter's environment and import path, for a child process
    (the sanitizer runtimes stay preloaded)."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p), **extra)
    return env


@pytest.mark.parametrize("level", LEVELS)
def test_module_at_every_level(level):
    # The native runs against the literal calls and the rules, in a process
    # forced to the level.
    tests = [str(HERE / name) for name in ("test_native.py", "test_interrupts.py", "test_fallbacks.py")]
    done = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-m", "not slow",
                           "-x", *tests], cwd=ROOT, env=child_env(TESSARO_SIMD=level),
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]


@pytest.mark.parametrize("level", MISSING + ["mmx", "AVX2"])
def test_a_level_the_processor_lacks_fails_the_load(level):
    done = subprocess.run([sys.executable, "-c", "import Tessaro"], cwd=ROOT, env=child_env(TESSARO_SIMD=level),
                          capture_output=True, text=True)
    assert done.returncode != 0
    assert f"ImportError: TESSARO_SIMD={level}: not a level this processor runs" in done.stderr


@pytest.fixture(scope="module")
def driver():
    return drivers.native_drivers()["walk_driver"]


def money(v):
    return f"i:{v}" if isinstance(v, int) else f"f:{float(v).hex()}"


def balance_text(v):
    """A balance as the driver prints it (%a of a double, without padding)."""
    if isinstance(v, int):
        return f"i:{v}"
    if v == 0:
        return "f:-0x0p+0" if str(v).startswith("-") else "f:0x0p+0"
    mantissa, exponent = float(v).hex().split("p")
    return f"f:{mantissa.rstrip('0').rstrip('.')}p{int(exponent):+d}"


def fnv(words):
    h = 1469598103934665603
    for w in words:
        h = ((h ^ w) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return h


def drive(command, cases):
    """Each case (args, runs, state) through the driver (the command that
    runs it): per case, the lines of every way and level."""
    lines = []
    for args, runs, state in cases:
        lines.append(" ".join([*map(money, args), str(runs), *map(str, state[1])]))
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}  # the driver links its own
    out = subprocess.run(command, input="\n".join(lines) + "\n", capture_output=True, text=True,
                         check=True, env=env).stdout
    return [block.strip().splitlines() for block in out.split("end\n")[:-1]]


def generated_settings(count):
    rng = random.Random(1216)
    pick = [lambda: rng.randint(0, 20), lambda: rng.randint(0, 2000) / 100, lambda: rng.randint(0, 5000) / 1000,
            lambda: float(rng.randint(0, 40)) / 8]
    settings = []
    for _ in range(count):
        base = rng.choice(pick)()
        settings.append((base, rng.choice([rng.randint(0, 3000), rng.randint(0, 300000) / 100]),
                         rng.choice([rng.randint(-5, 60), rng.randint(-500, 6000) / 100]),
                         rng.choice([rng.randint(-5, 1500), rng.randint(-500, 150000) / 100])))
    return settings


FIXED = [
    ((0.1, 100, 10, 50), 20), ((1, 100, 10, 50), 20), ((0.5, 1000, 100, 500), 10), ((0.05, 100, 50, 100), 5),
    ((0, 100, 10, 0), 2), ((0.0, 100.0, 10, 50), 2),  # zero stakes: the 44th miss
    ((0.01, 100000, 100000, 100000), 10),  # the 44th miss with stakes; hits after long streaks
    ((1, 100, 0, 50), 3), ((1, 100, 10, 5), 3),  # no spin
    ((0.125, 100.005, 10.015, 49.995), 20), ((0.75, 50.0, 5, 40), 20), ((-0.5, 100, 10, 50), 5),
]


def by_rules(args, runs, state):
    """What the rules in Python give for `runs` runs from `state`: the
    answers, the index and hash of the state after, the ends, the balances."""
    rng = random.Random()
    rng.setstate(state)
    ends, balances, answers = [], [], ""
    for _ in range(runs):
        trace = []
        answers += model.simulate(*args, randint=rng.randint, trace=trace, ends=ends)[0]
        balances.append(balance_text(trace[-1] if trace else round(args[1], 2)))
    after = rng.getstate()[1]
    return answers, after[-1], fnv(after[:-1]), ends, ",".join(balances)


def check_cases(driver, levels, cases):
    """The driver's runs of `cases`, every way at every level in `levels`,
    against the rules in Python: the first line of each case's output with
    the ends by the rules."""
    firsts = []
    for (args, runs, state), lines in zip(cases, drive(driver, cases)):
        answers, index, digest, ends, balances = by_rules(args, runs, state)
        fields = [line.split() for line in lines]
        assert {f[0] for f in fields} == set(levels)
        assert {"walk", "kernel"} <= {f[1] for f in fields} <= {"walk", "paused", "spins", "values", "kernel"}
        for level, way, got, got_index, got_digest, got_ends, got_balances in fields:
            assert (got, int(got_index), int(got_digest), got_balances) == (answers, index, digest, balances), \
                (args, level, way)
        firsts.append((fields[0], ends))
    return firsts


def check_walk(driver, levels):
    """The driver's runs, every way at every level in `levels`, against the
    rules in Python."""
    cases = []
    settings = FIXED + [(s, 6) for s in generated_settings(60)]
    for n, (args, runs) in enumerate(settings):
        random.seed(n)
        for _ in range((n * 131) % 1300):  # start anywhere in a block
            random.getrandbits(32)
        cases.append((args, runs, random.getstate()))
    seen = set()
    for first, ends in check_cases(driver, levels, cases):
        seen.update(zip(first[5], ends))
    # every kind of end was met, each told apart the same way by both sides
    assert seen == {("0", "no spin"), ("s", "floor"), ("t", "target"), ("4", "44th miss")}


def test_walk_loop_and_rules_agree_at_every_level(driver):
    check_walk(driver, LEVELS)


def test_runs_from_mid_block_ending_mid_streak_agree_at_every_level(driver):
    # Where a stream of planes fails first: a run that stops inside a streak
    # (the position is the word past its last miss), and a hand-back from a
    # block the runs entered after starting in the middle of the one before.
    cases = [(args, runs, start) for args, start, runs in mid_streak_cases(60, seed=29)]
    for first, ends in check_cases(driver, LEVELS, cases):
        assert first[5][-1] == "s" and ends[-1] == "floor"


@pytest.mark.slow
def test_walk_loop_and_rules_agree_on_aarch64():
    # Another processor, with no x86 level: the portable draws alone, under
    # emulation.
    check_walk(drivers.aarch64_drivers()["walk_driver"], ["portable"])
