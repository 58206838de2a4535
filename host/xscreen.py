"""A virtual X screen (Xvfb): the one launcher of the host, the tests and the
benchmark, and the check that a display can be opened at all.

    python -m host.xscreen COMMAND [ARGS...]

runs a command with an X screen: the current DISPLAY when one is set, else a
private Xvfb screen of 1366x768 that is stopped afterwards (scripts/xscreen).
"""

from __future__ import annotations

import atexit
import ctypes
import ctypes.util
import os
import select
import shutil
import signal
import subprocess
import sys
import time

__all__ = ["VirtualScreen", "ensure_display", "private_display", "display_opens",
           "NoDisplay", "HOW_TO_GET_ONE"]

#: What a user can do when there is no display, for the error lines.
HOW_TO_GET_ONE = ("install Xvfb for a private virtual screen (Debian: apt-get install xvfb, "
                  "or run scripts/setup), or set DISPLAY to a running X server")


class NoDisplay(RuntimeError):
    """No X display can be had: none is set or opens, and Xvfb cannot start."""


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


class VirtualScreen:
    """An Xvfb server on a display number it picks itself."""

    def __init__(self, width: int = 1366, height: int = 768, depth: int = 24):
        self.size = (width, height, depth)
        self.proc = None
        self.display = None

    def start(self, wait: float = 10.0) -> str:
        exe = shutil.which("Xvfb")
        if exe is None:
            raise NoDisplay("Xvfb is not installed; it is needed for a virtual screen")
        # the server runs without the caller's preloaded libraries (such as a
        # sanitizer runtime meant for the caller only)
        env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
        read_end, write_end = os.pipe()
        w, h, d = self.size
        try:
            self.proc = subprocess.Popen(
                [exe, "-displayfd", str(write_end), "-screen", "0", f"{w}x{h}x{d}",
                 "-nolisten", "tcp"],
                pass_fds=(write_end,), env=env, stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        finally:
            os.close(write_end)
        try:
            number = self._read_display(read_end, wait)
        finally:
            os.close(read_end)
        self.display = f":{number}"
        return self.display

    def _read_display(self, fd: int, wait: float) -> str:
        deadline = time.monotonic() + wait
        data = b""
        while b"\n" not in data:
            left = deadline - time.monotonic()
            if left <= 0 or self.proc.poll() is not None:
                self.stop()
                raise NoDisplay("Xvfb did not start")
            ready, _, _ = select.select([fd], [], [], left)
            if ready:
                chunk = os.read(fd, 64)
                if not chunk:
                    self.stop()
                    raise NoDisplay("Xvfb did not start")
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


def main(argv=None) -> int:
    argv = sys.argv[1:] if argv is None else argv
    if not argv:
        print("usage: python -m host.xscreen COMMAND [ARGS...]", file=sys.stderr)
        return 2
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
