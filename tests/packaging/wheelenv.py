"""Helpers of the packaging tests: commands, the built wheel, and fresh
virtual environments that hold only that wheel and its dependencies."""
import importlib.machinery
import os
import pathlib
import re
import subprocess
import sys
import tarfile
import zipfile

import pytest

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
HOST = ROOT / "host"
# The folder of the three services a strategy imports by name.
SERVICES = HOST / "services"


def run(command, *, env=None, cwd=None, timeout=900, check=True):
    """Runs a command; fails the test with its output when it fails."""
    done = subprocess.run([str(c) for c in command], env=env, cwd=cwd, capture_output=True,
                          text=True, timeout=timeout)
    if check and done.returncode != 0:
        pytest.fail(f"{' '.join(map(str, command))} exited {done.returncode}\n"
                    f"{done.stdout}\n{done.stderr}")
    return done


def clean_env(**extra):
    """This environment without what points an interpreter at this checkout's
    builds (the sanitizer pass sets PYTHONPATH and LD_PRELOAD)."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("PYTHONPATH", "PYTHONHOME", "LD_PRELOAD", "PYTHONMALLOC", "VIRTUAL_ENV")}
    env.update(extra)
    return env


class Wheel:
    def __init__(self, path):
        self.path = path
        with zipfile.ZipFile(path) as archive:
            self.names = archive.namelist()
            metadata = next(n for n in self.names if n.endswith(".dist-info/METADATA"))
            self.metadata = archive.read(metadata).decode()
            self.tags = archive.read(metadata.replace("METADATA", "WHEEL")).decode()

    def dist_info(self, name):
        """A file of the wheel's .dist-info folder, as text."""
        folder = next(n for n in self.names if n.endswith(".dist-info/METADATA")).rsplit("/", 1)[0]
        return self.read(f"{folder}/{name}")

    def fields(self):
        """The metadata's header fields, each name with its values in order."""
        header = self.metadata.split("\n\n", 1)[0]
        found = {}
        for line in header.splitlines():
            name, _, value = line.partition(": ")
            found.setdefault(name, []).append(value)
        return found

    def read(self, name):
        with zipfile.ZipFile(self.path) as archive:
            return archive.read(name).decode()

    def requirements(self):
        """The declared dependencies, as (name, lower bound or None, rest)."""
        found = []
        for line in self.metadata.splitlines():
            if line.startswith("Requires-Dist:"):
                requirement = line.split(":", 1)[1].strip()
                m = re.fullmatch(r"([A-Za-z0-9_.-]+)\s*(?:>=\s*([^,;\s]+))?(.*)", requirement)
                found.append((m.group(1), m.group(2), m.group(3)))
        return found

    def extension_modules(self):
        """The modules at the top of the wheel under any file name this
        interpreter imports an extension by (the odds' is the stable ABI's)."""
        found = []
        for n in self.names:
            suffix = next((s for s in importlib.machinery.EXTENSION_SUFFIXES if n.endswith(s)), None)
            if "/" not in n and suffix:
                found.append(n[: -len(suffix)])
        return sorted(found)


class Sdist:
    def __init__(self, path):
        self.path = path
        with tarfile.open(path) as archive:
            top = f"{path.name.removesuffix('.tar.gz')}/"
            self.names = [m.name.removeprefix(top) for m in archive.getmembers() if m.isfile()]


class Venv:
    def __init__(self, path):
        self.path = path
        self.python = path / "bin" / "python"

    @property
    def site_packages(self):
        out = run([self.python, "-c", "import sysconfig; print(sysconfig.get_paths()['platlib'])"])
        return pathlib.Path(out.stdout.strip())


def new_venv(path):
    base = getattr(sys, "_base_executable", sys.executable)
    run([base, "-m", "venv", path])
    return Venv(path)


def make_venv(path, wheels, constraints=(), *, no_deps=False):
    """A new venv with the wheels (one or a list) installed together."""
    venv = new_venv(path)
    wheels = wheels if isinstance(wheels, (list, tuple)) else [wheels]
    command = [venv.python, "-m", "pip", "install", "-q", "--disable-pip-version-check",
               *(w.path for w in wheels)]
    if no_deps:
        command.append("--no-deps")
    if constraints:
        pins = path / "lower-bounds.txt"
        pins.write_text("".join(f"{c}\n" for c in constraints))
        command += ["-c", pins]
    run(command, env=clean_env())
    return venv


def install_sdist_venv(path, sdists):
    """A venv where pip builds the source archives in their own isolated
    build environments; this interpreter's cmake and ninja are on the path,
    so that the builds need not fetch their own."""
    venv = new_venv(path)
    tools = str(pathlib.Path(sys.executable).parent)
    run([venv.python, "-m", "pip", "install", "-q", "--disable-pip-version-check", *(s.path for s in sdists)],
        env=clean_env(PATH=f"{tools}:{os.environ.get('PATH', '')}"))
    return venv


# The interpreter whose wheel the tests install: this one.
VERSION = f"{sys.version_info.major}.{sys.version_info.minor}"


def make_release(out):
    """scripts/release run into `out`, for this interpreter, with this
    interpreter's venv as the build venv; the checks of the repaired wheels
    are left to the suite's own run."""
    done = run([ROOT / "scripts" / "release", "--out", out, "--allow-dirty", "--no-check", "--python", VERSION],
               env=clean_env(PYTHON=sys.executable))
    (sdist,) = out.glob("tessaro-*.tar.gz")
    (odds_sdist,) = out.glob("tessaro_odds-*.tar.gz")
    (wheel,) = out.glob("tessaro-*.whl")
    (odds_wheel,) = out.glob("tessaro_odds-*.whl")
    return {"wheel": Wheel(wheel), "odds_wheel": Wheel(odds_wheel), "sdist": Sdist(sdist),
            "odds_sdist": Sdist(odds_sdist), "output": done.stdout, "folder": out}
