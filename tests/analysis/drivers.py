"""The native test drivers (walk_driver, round_driver), built by the project's
own CMake targets, so with its flags (no fused multiply-add among them),
for this machine or cross-built for another processor and run under
emulation."""
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
BUILD = ROOT / "build"
DRIVERS = ("walk_driver", "round_driver")
# Debian's cross compiler and user-mode emulator for 64-bit Arm, and where
# the cross compiler's C++ runtime lives for the emulator.
AARCH64_PACKAGES = {"aarch64-linux-gnu-g++": "g++-aarch64-linux-gnu", "qemu-aarch64": "qemu-user"}
AARCH64_SYSROOT = "/usr/aarch64-linux-gnu"


def tool(name):
    """The venv's own cmake or ninja when it has them, else the system's."""
    here = pathlib.Path(sys.executable).parent / name
    return str(here) if here.exists() else shutil.which(name)


def cmake_build(folder, *options, targets=DRIVERS):
    """Configures the tree into build/<folder> with `options` and builds
    `targets` (all of them for None): the folder and the build's output (the
    test fails with CMake's output when a step fails)."""
    out = BUILD / folder
    configure = [tool("cmake"), "-S", str(ROOT), "-B", str(out), "-G", "Ninja", f"-DCMAKE_MAKE_PROGRAM={tool('ninja')}",
                 *options]
    build = [tool("cmake"), "--build", str(out), "--", "-j2"]
    if targets:
        build[3:3] = ["--target", *targets]
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}  # the compiler is no sanitized program
    log = ""
    for step in (configure, build):
        done = subprocess.run(step, capture_output=True, text=True, env=env)
        if done.returncode != 0:
            pytest.fail(f"{' '.join(step)} failed:\n{done.stdout[-4000:]}{done.stderr[-4000:]}")
        log = done.stdout + done.stderr
    return out, log


def native_drivers():
    """Both drivers for this machine, with the sanitizers (they run without
    the interpreter, so they link their own runtimes) and the shadow road:
    every play of the fast ways is played again by the step kernel, and the
    driver stops at a difference."""
    out, _ = cmake_build("test-drivers", "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DTESSARO_MODULES=OFF",
                         "-DTESSARO_DRIVERS=ON", "-DTESSARO_SANITIZE=ON", "-DTESSARO_SHADOW=ON")
    return {name: [str(out / name)] for name in DRIVERS}


def ensure_debian_packages(packages):
    """Installs the Debian packages whose commands are missing, as
    scripts/setup does for its own; fails the test when it cannot."""
    missing = [package for command, package in packages.items() if shutil.which(command) is None]
    if not missing:
        return
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    if sudo and shutil.which("sudo") is None:
        pytest.fail(f"missing Debian packages {missing}; not root and no sudo to install them")
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    for step in (["apt-get", "update", "-qq"], ["apt-get", "install", "-y", "-qq", *missing]):
        done = subprocess.run(sudo + step, capture_output=True, text=True, env=env)
        if done.returncode != 0:
            pytest.fail(f"could not install Debian packages {missing}:\n{done.stderr[-3000:]}")


def aarch64_drivers():
    """Both drivers cross-built for 64-bit Arm, each as the command that runs
    it under user-mode emulation."""
    ensure_debian_packages(AARCH64_PACKAGES)
    out, _ = cmake_build("test-drivers-aarch64", "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_SYSTEM_NAME=Linux",
                         "-DCMAKE_SYSTEM_PROCESSOR=aarch64", "-DCMAKE_CXX_COMPILER=aarch64-linux-gnu-g++",
                         "-DTESSARO_MODULES=OFF", "-DTESSARO_DRIVERS=ON", "-DTESSARO_WERROR=ON")
    return {name: ["qemu-aarch64", "-L", AARCH64_SYSROOT, str(out / name)] for name in DRIVERS}
