"""The whole tree (the three modules, the test drivers, the benchmark's
floor) builds warning-free with both compilers the project supports here,
and the modules that Clang builds load and give the same estimate."""
import os
import shutil
import subprocess
import sys

import pytest

from analysis import drivers

COMPILERS = ["g++", "clang++"]


@pytest.mark.slow
@pytest.mark.parametrize("compiler", COMPILERS)
def test_whole_tree_builds_warning_free(compiler):
    if shutil.which(compiler) is None:
        pytest.skip(f"no {compiler}")
    out, log = drivers.cmake_build(f"test-{compiler.rstrip('+')}", "-DCMAKE_BUILD_TYPE=Release",
                                   f"-DCMAKE_CXX_COMPILER={compiler}", f"-DPython_EXECUTABLE={sys.executable}",
                                   "-DTESSARO_WERROR=ON", "-DTESSARO_DRIVERS=ON", "-DTESSARO_BENCH=ON",
                                   targets=None)
    assert "warning" not in log.lower()
    # The build's own modules, in a child process: a seeded estimate, and
    # the generator's state after it, as the interpreter's rules give them.
    script = ("import random, Tessaro\n"
              "from analysis import model\n"
              f"assert Tessaro.__file__.startswith({str(out)!r}), Tessaro.__file__\n"
              "random.seed(7); got = Tessaro.Tessaro_Percentage(0.1, 100, 10, 50, 'u', True), random.random()\n"
              "random.seed(7)\n"
              "want = sum(model.simulate(0.1, 100, 10, 50, randint=random.randint) == 'yes'\n"
              "           for _ in range(1000)) / 10, random.random()\n"
              "assert got == want, (got, want)\n")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(out), *filter(None, sys.path)]))
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env,
                          cwd=drivers.ROOT)
    assert done.returncode == 0, done.stderr[-3000:]
