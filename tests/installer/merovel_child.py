"""Runs the installer in a fresh interpreter against a page in a temporary
folder: the module body patches the page once per process, so every case
needs a process of its own."""
import dataclasses
import importlib.util
import os
import pathlib
import resource
import subprocess
import sys

import pytest

TARGET = '<option value="Halvorine">Halvorine</option> '
OPTION = " " * 48 + '<option value="Tessaro">Tessaro</option>'
NOT_FOUND = f"Target line '{TARGET}' not found in file. Code not added.\n"


def built_module():
    """The built extension file, located without loading it."""
    spec = importlib.util.find_spec("Merovel")
    if spec is None or not spec.origin:
        pytest.fail("Merovel is not importable: put the build folder on PYTHONPATH")
    return pathlib.Path(spec.origin)


def bounded_memory():
    """In the child before it starts: at most 2 GiB of address space. (The
    sanitizers' runtime reserves far more, so it runs unbounded.)"""
    resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))


@dataclasses.dataclass
class Run:
    stdout: str
    stderr: str
    returncode: int


class Installer:
    """A folder with the host page, and a child interpreter that imports the
    installer against it (`sys._MEIPASS` naming the folder, unless the module
    is run from a copy of its own inside the folder)."""

    def __init__(self, folder):
        self.folder = folder
        self.page = folder / "index.html"

    def write_page(self, text):
        self.page.write_bytes(text.encode() if isinstance(text, str) else text)

    def read_page(self):
        return self.page.read_bytes().decode()

    def run(self, after_import="", *, meipass=True, quiet_import=False, **options):
        """Imports the installer, then runs `after_import`."""
        if quiet_import:
            # The body's own outcome is not what such a case looks at.
            load = "import contextlib, io\nwith contextlib.redirect_stdout(io.StringIO()):\n    import Merovel"
        else:
            load = "import Merovel"
        return self.run_without_import(f"{load}\n{after_import}", meipass=meipass, **options)

    def command(self, script, *, meipass=True, args=(), module_dir=None, env=None, wrapper=()):
        """The command line and environment of a child running `script`,
        started through `wrapper` (a command that runs the rest) if given."""
        prelude = f"import sys\nsys._MEIPASS = {str(self.folder)!r}\n" if meipass else "import sys\n"
        env = {**os.environ, "PYTHONUTF8": "1", "PYTHONPATH": str(module_dir or built_module().parent), **(env or {})}
        # An unclosed file would show as a ResourceWarning on stderr.
        return [*wrapper, sys.executable, "-W", "always::ResourceWarning", "-c", prelude + script, *args], env

    def run_without_import(self, script, *, timeout=120, limit_memory=False, **options):
        """Runs `script` in a child; with `limit_memory`, a child that reads
        without end fails with MemoryError instead of taking the machine's
        memory."""
        command, env = self.command(script, **options)
        limit = bounded_memory if limit_memory and "asan" not in env.get("LD_PRELOAD", "") else None
        done = subprocess.run(command, capture_output=True, text=True, env=env, cwd=self.folder, timeout=timeout,
                              preexec_fn=limit)
        return Run(done.stdout, done.stderr, done.returncode)

    def leftovers(self):
        """Files in the page's folder other than the page (a temporary page
        that was not cleaned up, for one)."""
        return sorted(p.name for p in self.folder.iterdir() if p.name != self.page.name)
