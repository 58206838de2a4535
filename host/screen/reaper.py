"""The clean-up that outlives the host: should the host die without stopping
what it started (killed outright, SIGKILL), a small watcher ends it.

The browser and the private screen each run in a session of their own, so
that a Ctrl-C at the terminal does not end them under the host; nothing
would end them when the host is gone.  Each gets a watcher: a shell process
of its own session that reads a pipe whose other end only the host holds.
The host says "done" on it once it has stopped the process group itself; a
pipe that closes without that word means the host died, and the watcher
ends the group (TERM, then KILL after a few seconds) and removes the
group's folders.  A shell, and not this interpreter: a frozen host has no
interpreter to start.
"""

from __future__ import annotations

import os
import subprocess

__all__ = ["Reaper"]

_WATCH = r"""
read -r word && [ "$word" = done ] && exit 0
group=$1
shift
kill -TERM -"$group" 2>/dev/null
n=0
while kill -0 -"$group" 2>/dev/null && [ "$n" -lt 30 ]; do sleep 0.1; n=$((n + 1)); done
kill -KILL -"$group" 2>/dev/null
n=0
while kill -0 -"$group" 2>/dev/null && [ "$n" -lt 30 ]; do sleep 0.1; n=$((n + 1)); done
rm -rf -- "$@"
"""


class Reaper:
    """Ends the process group `group` and removes `folders` should this
    process die before :meth:`release`."""

    def __init__(self, group: int, *folders: str):
        env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "PYTHONMALLOC")}
        try:
            self.proc = subprocess.Popen(
                ["/bin/sh", "-c", _WATCH, "reaper", str(group), *map(str, folders)],
                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                env=env, cwd="/", start_new_session=True)
        except OSError:
            # no watcher (no descriptor or process left): the host still stops
            # the group itself whenever it lives to do so
            self.proc = None

    def release(self) -> None:
        """The group is stopped and its folders removed: the watcher ends."""
        proc, self.proc = self.proc, None
        if proc is None:
            return
        try:
            proc.stdin.write(b"done\n")
            proc.stdin.close()
        except OSError:
            pass
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
