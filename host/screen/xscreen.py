"""A virtual X screen (Xvfb): the one launcher of the host, the tests and the
benchmark, and the check that a display can be opened at all.

    python -m host.screen.xscreen COMMAND [ARGS...]

runs a command with an X screen: the current DISPLAY when one is set, else a
private Xvfb screen of 1366x768 that is stopped afterwards (scripts/xscreen).

A private screen is private: it takes a display number far from those that
desktops and remote sessions use (:0, :1, :10 ...), and it admits only the
clients that hold its cookie, kept in an X authority file of this process
(XAUTHORITY points at it, so the child processes find it).  The file keeps
the entries of the user's own authority file too, so the user's displays
still open.  The server runs in a session of its own: a Ctrl-C at the
terminal stops the command, not the screen it draws on.
"""

from __future__ import annotations

import atexit
import ctypes
import ctypes.util
import os
import secrets
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

if __name__ == "__main__" and not __package__:
    # run by its path (scripts/xscreen): the package is two folders up
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.dirname(
        os.path.abspath(__file__)))))

from host import errors as _errors  # noqa: E402
from host.screen import reaper as _reaper  # noqa: E402

__all__ = ["VirtualScreen", "ensure_display", "private_display", "display_opens",
           "NoDisplay", "HOW_TO_GET_ONE"]

#: What a user can do when there is no display, for the error lines.
HOW_TO_GET_ONE = ("install Xvfb for a private virtual screen (Debian: apt-get install xvfb, "
                  "or run scripts/setup), or set DISPLAY to a running X server")


class NoDisplay(_errors.Failed, RuntimeError):
    """No X display can be had: none is set or opens, and Xvfb cannot start."""


class _Taken(Exception):
    """The server ended before it was ready: another took its number."""


def display_opens(name: str) -> bool:
    """Whether an X client can connect to the display ``name`` right now."""
    lib = ctypes.util.find_library("X11")
    if lib is None:
        return False
    x11 = ctypes.CDLL(lib)
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    handle = x11.XOpenDisplay(name.encode())
    if not handle:
        return False
    x11.XCloseDisplay(handle)
    return True


#: Display numbers a private screen takes: none a desktop, a second login or
#: a forwarded remote session would have.
PRIVATE_DISPLAYS = range(200, 1000)
#: Numbers tried before giving up (another screen may take one meanwhile).
TRIES = 8

_COOKIE = b"MIT-MAGIC-COOKIE-1"
_FAMILY_LOCAL = 256


def _auth_entry(number: int, cookie: bytes) -> bytes:
    """One entry of an X authority file: this machine's local connections
    (the family and address every X client library matches), this display."""
    def counted(data: bytes) -> bytes:
        return struct.pack(">H", len(data)) + data
    return (struct.pack(">H", _FAMILY_LOCAL) + counted(socket.gethostname().encode())
            + counted(str(number).encode()) + counted(_COOKIE) + counted(cookie))


class _Authority:
    """This process's X authority: a private folder with the servers' own
    files and the clients' file that XAUTHORITY names."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="xscreen-")   # mode 0700
        self.clients = os.path.join(self.folder, "Xauthority")
        mine = os.environ.get("XAUTHORITY") or os.path.expanduser("~/.Xauthority")
        try:
            with open(mine, "rb") as f:
                kept = f.read()
        except OSError:
            kept = b""
        self._write(self.clients, kept)
        os.environ["XAUTHORITY"] = self.clients
        atexit.register(shutil.rmtree, self.folder, True)

    @staticmethod
    def _write(path, data: bytes, mode="wb") -> None:
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | (os.O_APPEND if mode == "ab" else
                                                       os.O_TRUNC), 0o600)
        with os.fdopen(fd, mode) as f:
            f.write(data)

    def server_file(self, number: int) -> str:
        """A fresh cookie for display `number`: the server's own file, and
        the same entry added to the clients' file."""
        entry = _auth_entry(number, secrets.token_bytes(16))
        path = os.path.join(self.folder, f"server-{number}")
        self._write(path, entry)
        self._write(self.clients, entry, "ab")
        return path


_authority = None


def _auth() -> _Authority:
    global _authority
    if _authority is None or not os.path.isdir(_authority.folder):
        _authority = _Authority()
    return _authority


def _free_number() -> int:
    """A private display number with no server's lock or socket on it."""
    numbers = list(PRIVATE_DISPLAYS)
    start = secrets.randbelow(len(numbers))   # the shared generator is the commands'
    for n in numbers[start:] + numbers[:start]:
        if not (os.path.exists(f"/tmp/.X{n}-lock") or os.path.exists(f"/tmp/.X11-unix/X{n}")):
            return n
    raise NoDisplay(f"every display number from {PRIVATE_DISPLAYS.start} to "
                    f"{PRIVATE_DISPLAYS.stop - 1} is taken")


class VirtualScreen:
    """An Xvfb server on a private display number it picks itself, admitting
    only the clients of this process's X authority."""

    def __init__(self, width: int = 1366, height: int = 768, depth: int = 24):
        self.size = (width, height, depth)
        self.proc = None
        self.display = None
        self._reaper = None

    def start(self, wait: float = 10.0) -> str:
        exe = shutil.which("Xvfb")
        if exe is None:
            raise NoDisplay("Xvfb is not installed; it is needed for a virtual screen")
        for _ in range(TRIES):
            number = _free_number()
            try:
                self._start(exe, number, wait)
            except _Taken:
                continue
            self.display = f":{number}"
            return self.display
        raise NoDisplay("Xvfb did not start: every display number tried was taken meanwhile")

    def _start(self, exe, number: int, wait: float) -> None:
        auth = _auth().server_file(number)
        # the server runs without the caller's preloaded libraries (such as a
        # sanitizer runtime meant for the caller only)
        env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
        read_end, write_end = os.pipe()
        w, h, d = self.size
        try:
            self.proc = subprocess.Popen(
                [exe, f":{number}", "-displayfd", str(write_end), "-auth", auth,
                 "-screen", "0", f"{w}x{h}x{d}", "-nolisten", "tcp",
                 # the server keeps its state when its last client leaves: by
                 # default it resets (the pointer back to the centre), and a
                 # client connecting meanwhile meets a server that is resetting
                 "-noreset"],
                pass_fds=(write_end,), env=env, stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                start_new_session=True)
        finally:
            os.close(write_end)
        # the server ends, and the cookies go, with this process even when it
        # is killed outright
        self._reaper = _reaper.Reaper(self.proc.pid, _auth().folder)
        try:
            self._read_display(read_end, wait)
        finally:
            os.close(read_end)

    def _read_display(self, fd: int, wait: float) -> str:
        deadline = time.monotonic() + wait
        data = b""
        while b"\n" not in data:
            left = deadline - time.monotonic()
            if left <= 0:
                self.stop()
                raise NoDisplay("Xvfb did not start")
            ready, _, _ = select.select([fd], [], [], left)
            if ready:
                chunk = os.read(fd, 64)
                if not chunk:   # the server ended: most often, the number was taken
                    self.stop()
                    raise _Taken()
                data += chunk
        return data.decode().strip()

    def stop(self) -> None:
        proc, self.proc = self.proc, None
        if proc is not None and proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        reaper, self._reaper = self._reaper, None
        if reaper is not None:
            reaper.release()

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()


def private_display(width: int = 1366, height: int = 768) -> "VirtualScreen":
    """Start a private virtual screen for this process, point DISPLAY at it
    and stop it at exit.  Raises NoDisplay when it cannot start."""
    screen = VirtualScreen(width, height)
    os.environ["DISPLAY"] = screen.start()
    atexit.register(screen.stop)
    return screen


def ensure_display(width: int = 1366, height: int = 768):
    """Start a virtual screen and point DISPLAY at it when no display is set.
    Returns the VirtualScreen started, or None when a display was there."""
    if os.environ.get("DISPLAY"):
        return None
    return private_display(width, height)


USAGE = """usage: scripts/xscreen COMMAND [ARGS...]
       (python -m host.screen.xscreen COMMAND [ARGS...])

Runs COMMAND with an X screen: the current DISPLAY when one is set, else a
private Xvfb screen of 1366x768 (a display number no desktop uses, open only to
the holders of its cookie: XAUTHORITY names the file), stopped when COMMAND
ends. The exit status is COMMAND's."""


def main(argv=None) -> int:
    argv = sys.argv[1:] if argv is None else argv
    if not argv:
        print(USAGE, file=sys.stderr)
        return 2
    if argv[0] in ("-h", "--help"):
        print(USAGE)
        return 0
    screen = None
    if not os.environ.get("DISPLAY"):
        try:
            screen = VirtualScreen()
            os.environ["DISPLAY"] = screen.start()
        except NoDisplay as exc:
            print(f"xscreen: {exc}; {HOW_TO_GET_ONE}", file=sys.stderr)
            return 3
    try:
        child = subprocess.Popen(argv)
    except OSError as exc:
        if screen is not None:
            screen.stop()
        print(f"xscreen: cannot run {argv[0]}: {exc}", file=sys.stderr)
        return 127
    # the command gets Ctrl-C from the terminal itself; a TERM is passed on
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, lambda *_: child.terminate())
    try:
        code = child.wait()
    finally:
        if screen is not None:
            screen.stop()
    return 128 - code if code < 0 else code


if __name__ == "__main__":
    sys.exit(main())
