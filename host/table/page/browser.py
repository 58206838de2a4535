"""The browser that shows the table page: Chromium, full-screen on the play
screen, with a profile of its own that is removed afterwards.

The page's address holds the run's token, and every local user reads every
process's command line: the browser is started on a start page in its own
profile folder (readable by this user only), which sends it on to the
page's address."""

from __future__ import annotations

import html
import os
import shutil
import signal
import subprocess
import tempfile
from typing import Optional

from host import errors as _errors
from host.screen import reaper as _reaper

#: The names Debian and others give the browser.
NAMES = ("chromium", "chromium-browser")


#: What Chromium logs on every run without a desktop session bus, and what its
#: helper processes log when the browser ends before them: no clue to why.
ROUTINE_LOG = ("dbus/bus.cc", "zygote_linux.cc")


#: The page the browser opens first, in its profile folder.
START_PAGE = "start.html"


class NoBrowser(_errors.Failed, RuntimeError):
    """The browser is not installed or cannot be started."""


def find() -> Optional[str]:
    for name in NAMES:
        path = shutil.which(name)
        if path:
            return path
    return None


def arguments(url: str, size, profile: str) -> list:
    width, height = size
    args = [
        "--kiosk", "--window-position=0,0",
        # a window exactly the screen's size is made one pixel smaller each way
        # (where no window manager runs); one pixel more covers the whole screen,
        # and the page reports its size, so a window that does not cover it is seen
        f"--window-size={width + 1},{height + 1}",
        f"--user-data-dir={profile}", "--no-first-run", "--no-default-browser-check",
        "--disable-gpu", "--disable-extensions", "--disable-sync",
        "--disable-background-networking", "--disable-component-update",
        "--disable-default-apps", "--disable-translate", "--noerrdialogs",
        "--disable-session-crashed-bubble", "--password-store=basic",
        # the page keeps drawing and polling though nothing on the screen moves
        "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
        "--disable-backgrounding-occluded-windows",
        "--force-device-scale-factor=1",
    ]
    if os.geteuid() == 0:
        # Chromium refuses to run as root inside its sandbox; the page it shows
        # is the host's own, from the loopback address
        args.append("--no-sandbox")
    return args + [url]


class Browser:
    """One Chromium process showing `url` on `display`."""

    def __init__(self, url: str, display: str, size, exe: Optional[str] = None):
        self.exe = exe or find()
        if self.exe is None:
            raise NoBrowser("Chromium is not installed (Debian: apt-get install chromium, or "
                            "run scripts/setup); --no-browser plays without the page")
        self.profile = tempfile.mkdtemp(prefix="tablepage-")   # mode 0700
        self.log_path = os.path.join(self.profile, "browser.log")
        # the browser runs without the caller's preloaded libraries (a
        # sanitizer runtime meant for the host only) and keeps its files in
        # its own profile
        env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "PYTHONMALLOC")}
        env.update(DISPLAY=display, HOME=self.profile, TMPDIR=self.profile)
        try:
            start = _write_start_page(self.profile, url)
            with open(self.log_path, "wb") as log:
                self.proc = subprocess.Popen(
                    [self.exe, *arguments(start, size, os.path.join(self.profile, "p"))],
                    env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                    start_new_session=True)
        except OSError as exc:
            shutil.rmtree(self.profile, True)
            raise NoBrowser(f"Chromium cannot start: {exc}") from None
        # the browser and its helpers end, and the profile goes, with the host
        # even when the host is killed outright
        self._reaper = _reaper.Reaper(self.proc.pid, self.profile)

    @property
    def pid(self) -> int:
        return self.proc.pid

    def alive(self) -> bool:
        return self.proc.poll() is None

    def ended(self) -> str:
        """How the browser ended, in words."""
        code = self.proc.poll()
        if code is None:
            return "is still running"
        if code < 0:
            try:
                name = signal.Signals(-code).name
            except ValueError:
                name = f"signal {-code}"
            return f"was killed ({name})"
        return f"ended with status {code}"

    def last_words(self, lines: int = 3) -> str:
        """The end of the browser's own log, for an error line: its last
        lines that say more than what every run without a desktop session
        logs, or than the echo of its helpers when it ends."""
        try:
            with open(self.log_path, "rb") as f:
                text = f.read()[-16000:].decode(errors="replace")
        except OSError:
            return ""
        every = [x.strip() for x in text.splitlines() if x.strip()]
        telling = [x for x in every if not any(n in x for n in ROUTINE_LOG)]
        return " | ".join((telling or every)[-lines:])

    def stop(self) -> None:
        if self.alive():
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
            except ProcessLookupError:
                pass
        else:
            # the renderers of a browser that died may outlive it for a moment
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass
        shutil.rmtree(self.profile, True)
        self._reaper.release()


def _write_start_page(folder: str, url: str) -> str:
    """Writes the start page that sends the browser on to `url`; returns
    the start page's own address, which tells nothing of `url`."""
    path = os.path.join(folder, START_PAGE)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        f.write(f'<!doctype html><meta charset="utf-8">'
                f'<meta http-equiv="refresh" content="0; url={html.escape(url)}">\n')
    return "file://" + path
