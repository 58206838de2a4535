"""The module's round(x, 2) for doubles against the interpreter's own, here
and cross-built for 64-bit Arm under emulation."""
import math
import random
import struct
import subprocess

import pytest

from analysis import drivers

LIMIT = 2.0 ** 43  # the emulation's range; beyond it the module calls round itself


def rounding(command):
    """round(x, 2) of each value as the driver (the command that runs it)
    computes it."""
    def run(values):
        data = struct.pack(f"{len(values)}d", *values)
        out = subprocess.run(command, input=data, capture_output=True, check=True).stdout
        return list(struct.unpack(f"{len(values)}d", out))
    return run


@pytest.fixture(scope="module")
def emulated():
    return rounding(drivers.native_drivers()["round_driver"])


def same(a, b):
    return struct.pack("d", a) == struct.pack("d", b)  # bit for bit: the sign of zero counts


def check(emulated, values):
    wrong = [(x, r) for x, r in zip(values, emulated(values)) if not same(r, round(x, 2))]
    assert wrong[:5] == []


def hard_cases():
    values = [0.0, -0.0, 0.005, -0.005, 0.015, 0.025, 0.125, 0.375, 1.005, 2.675, 1.115, 0.285, 10.555,
              0.004999999999999999, 0.0050000000000000001, 1e-300, -1e-300, 5e-324, 0.49999999999999994,
              LIMIT - 0.005, -(LIMIT - 0.005), 2.0 ** 42 + 0.125, 2.0 ** 40 + 0.375, 123456789.125,
              4503599627370.495, 70368744177.665]
    for k in range(0, 20001, 7):  # every half cent up to 100 and its neighbours
        tie = k / 200 + 0.0025 if k % 2 else (2 * k + 1) / 400
        values += [tie, math.nextafter(tie, 0), math.nextafter(tie, 1e9), -tie]
    return values


def test_hard_cases(emulated):
    check(emulated, hard_cases())


def random_doubles(rng, count):
    values = []
    for _ in range(count // 4):
        values.append(rng.randrange(-10**9, 10**9) / 1000)           # thousandths: many exact ties
        values.append(rng.uniform(-1e4, 1e4))
        values.append(math.ldexp(rng.random(), rng.randrange(-60, 43)) * rng.choice((1, -1)))
        bits = struct.unpack("d", struct.pack("Q", rng.getrandbits(64)))[0]
        values.append(bits if math.isfinite(bits) and abs(bits) < LIMIT else rng.random())
    return values


def test_random_doubles(emulated):
    check(emulated, random_doubles(random.Random(1), 200_000))


@pytest.mark.slow
def test_many_millions_of_doubles(emulated):
    rng = random.Random(2)
    for _ in range(20):
        check(emulated, random_doubles(rng, 500_000))


@pytest.mark.slow
def test_hard_and_random_cases_on_aarch64():
    # A processor whose compiler would fuse multiply-adds if let: the exact
    # products must hold there too.
    on_arm = rounding(drivers.aarch64_drivers()["round_driver"])
    check(on_arm, hard_cases())
    check(on_arm, random_doubles(random.Random(1), 200_000))
