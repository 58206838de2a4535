"""The whole tree (the three modules, the test drivers, the benchmark's
floor) builds warning-free with both compilers the project supports here,
and the modules that Clang builds load and give the same estimate."""
import os
import shutil
import subprocess
import sys
import sysconfig

import pytest

from analysis import drivers

# Each compiler's command and the Debian package that has it.
COMPILERS = {"g++": "g++", "clang++": "clang"}


@pytest.mark.slow
@pytest.mark.parametrize("compiler", COMPILERS)
def test_whole_tree_builds_warning_free(compiler):
    drivers.ensure_debian_packages({compiler: COMPILERS[compiler]})
    out, log = drivers.cmake_build(f"test-{compiler.rstrip('+')}", "-DCMAKE_BUILD_TYPE=Release",
                                   f"-DCMAKE_CXX_COMPILER={compiler}", f"-DPython_EXECUTABLE={sys.executable}",
                                   "-DTESSARO_WERROR=ON", "-DTESSARO_DRIVERS=ON", "-DTESSARO_BENCH=ON",
                                   targets=None)
    assert "warning" not in log.lower()
    # The build's own modules, in a child process: a seeded estimate, and
    # the generator's state after it, as the interpreter's rules give them.
    script = ("import random, Tessaro\n"
              "from bench import model\n"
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


@pytest.mark.parametrize("version, builds", [(0x030C01F0, True), (0x030D00F0, True), (0x030B08F0, False),
                                             (0x030E00F0, False)],
                         ids=["3.12", "3.13", "3.11", "3.14"])
def test_interpreter_internals_are_pinned_to_3_12_and_3_13(tmp_path, version, builds):
    # internals.hpp against a stand-in Python.h of the given version: any
    # version but 3.12 and 3.13 stops the build with a message that says why.
    compiler = shutil.which("c++") or shutil.which("g++")
    if compiler is None:
        pytest.skip("no C++ compiler")
    (tmp_path / "Python.h").write_text(f"#include_next <Python.h>\n#undef PY_VERSION_HEX\n"
                                       f"#define PY_VERSION_HEX 0x{version:08X}\n")
    include = sysconfig.get_paths()["include"]
    source = tmp_path / "pin.cpp"
    source.write_text('#include "capi/internals.hpp"\n')
    done = subprocess.run([compiler, "-std=c++20", "-fsyntax-only", f"-I{tmp_path}", f"-I{include}",
                           f"-I{drivers.ROOT}", str(source)], capture_output=True, text=True)
    assert (done.returncode == 0) == builds, done.stderr[-2000:]
    if not builds:
        assert "reads private API and object layouts of CPython 3.12 and 3.13" in done.stderr


def _other_interpreter():
    """An installed CPython that the modules do not build for, if any."""
    for name in ("python3.11", "python3.14", "python3.10"):
        for found in (shutil.which(name), f"/usr/bin/{name}"):
            if found and os.path.exists(found):
                return found
    return None


def test_configure_refuses_another_interpreter(tmp_path):
    # CMake stops before any compiler runs, with the pin's own words.
    other = _other_interpreter()
    if other is None:
        pytest.skip("no CPython here besides 3.12 and 3.13")
    done = subprocess.run([drivers.tool("cmake"), "-S", str(drivers.ROOT), "-B", str(tmp_path), "-G", "Ninja",
                           f"-DCMAKE_MAKE_PROGRAM={drivers.tool('ninja')}", f"-DPython_EXECUTABLE={other}"],
                          capture_output=True, text=True)
    assert done.returncode != 0
    message = " ".join(done.stderr.split())
    assert "reads private API and object layouts of CPython 3.12 and 3.13" in message, done.stderr[-2000:]
