"""A virtual X screen (Xvfb) for machines without a display."""

from __future__ import annotations

import atexit
import os
import select
import shutil
import subprocess
import time

__all__ = ["VirtualScreen", "ensure_display"]


class VirtualScreen:
    """An Xvfb server on a display number it picks itself."""

    def __init__(self, width: int = 1366, height: int = 768, depth: int = 24):
        self.size = (width, height, depth)
        self.proc = None
        self.display = None

    def start(self, wait: float = 10.0) -> str:
        exe = shutil.which("Xvfb")
        if exe is None:
            raise RuntimeError("Xvfb is not installed; it is needed for a virtual screen")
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
                raise RuntimeError("Xvfb did not start")
            ready, _, _ = select.select([fd], [], [], left)
            if ready:
                chunk = os.read(fd, 64)
                if not chunk:
                    self.stop()
                    raise RuntimeError("Xvfb did not start")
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


def ensure_display(width: int = 1366, height: int = 768):
    """Start a virtual screen and point DISPLAY at it when no display is set.
    Returns the VirtualScreen started, or None when a display was there."""
    if os.environ.get("DISPLAY"):
        return None
    screen = VirtualScreen(width, height)
    os.environ["DISPLAY"] = screen.start()
    atexit.register(screen.stop)
    return screen
