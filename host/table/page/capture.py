"""Pictures of a run on the table page: a screenshot of the screen at each
settled bet (the first ones, up to a cap), and an animated GIF of the whole
run made of those moments and of the table at each close of betting (the
chips down, the ball spinning).

Each picture is written under a fresh name and renamed into place
(:func:`host.files.write_replacing`), so a link or a pipe at its name is
replaced and never written through.  The pictures are an aside of the run:
one that cannot be written is one warning line, and the run goes on.
"""

from __future__ import annotations

import errno
import os
import stat
import sys
from pathlib import Path
from typing import List, Optional

from PIL import Image, ImageGrab

from host import files as _files
from host.safe_text import shown
from host.table import simtable as _simtable

#: Frames of the GIF are this share of the screen's size, and each shows for
#: this long.
GIF_SCALE = 0.5
FRAME_MS = 900
#: The most frames a GIF keeps; a longer run keeps every other one.
MAX_FRAMES = 300
#: The screenshots a run keeps by default, of its first settled bets: some
#: 100 KB each, and the GIF shows the whole run anyway.
MAX_SHOTS = 20


def paths(balance_picture: Path):
    """(folder of the screenshots, the GIF) beside the balance picture."""
    base = Path(balance_picture)
    stem = base.with_suffix("")
    return stem.parent / f"{stem.name}-table", stem.parent / f"{stem.name}-table.gif"


def _warn(what: str, path: Path, exc: OSError, then: str) -> None:
    why = exc.strerror or exc
    print(f"warning: {what} {shown(path)} could not be written ({shown(why)}); {then}",
          file=sys.stderr, flush=True)


def _folder(path: Path) -> None:
    """The screenshots' folder, made when missing; never a link to one
    elsewhere."""
    path.parent.mkdir(parents=True, exist_ok=True)
    try:
        os.mkdir(path)
    except FileExistsError:
        pass
    if not stat.S_ISDIR(os.lstat(path).st_mode):
        raise NotADirectoryError(errno.ENOTDIR, f"{shown(path)} is not a folder")


class Recorder:
    """Takes its pictures as the page draws the states the host publishes;
    hand it to ``TablePage.after_publish``."""

    def __init__(self, page, balance_picture: Path, max_shots: int = MAX_SHOTS):
        self.page = page
        self.folder, self.gif = paths(balance_picture)
        self.max_shots = max_shots
        self.shots: List[Path] = []
        self.frames: List[Image.Image] = []
        self.settled = 0
        self.failed = False     # a screenshot could not be written: no more are taken
        self.capped = False     # the cap was reached: no more are taken
        self._closed_spin = None

    def __call__(self, state, version: int) -> None:
        if state.bets_settled > self.settled:
            self.settled = state.bets_settled
            image = self._grab(version)
            if image is not None:
                self._shot(image)
                self._frame(image)
        elif state.phase == _simtable.NO_MORE_BETS and state.placed \
                and state.spin != self._closed_spin:
            self._closed_spin = state.spin
            image = self._grab(version)
            if image is not None:
                self._frame(image)

    def _grab(self, version) -> Optional[Image.Image]:
        if not self.page.wait_drawn(version):
            return None   # the page is behind: a picture would show an older table
        return ImageGrab.grab(xdisplay=self.page.display).convert("RGB")

    def _shot(self, image: Image.Image) -> None:
        if len(self.shots) >= self.max_shots:
            self.capped = True
        if self.failed or self.capped:
            return
        path = self.folder / f"bet-{self.settled:03d}.png"
        try:
            _folder(self.folder)
            _files.write_replacing(path, lambda out: image.save(out, format="PNG"))
        except OSError as exc:
            self.failed = True
            _warn("the table screenshot", path, exc, "the run goes on without more screenshots")
            return
        self.shots.append(path)

    def _frame(self, image: Image.Image) -> None:
        width, height = image.size
        small = image.resize((max(1, int(width * GIF_SCALE)), max(1, int(height * GIF_SCALE))),
                             Image.LANCZOS)
        self.frames.append(small.quantize(colors=128, method=Image.Quantize.MEDIANCUT))
        if len(self.frames) > MAX_FRAMES:
            self.frames = self.frames[::2]

    def shots_note(self) -> str:
        """Which settled bets the screenshots show."""
        if self.failed:
            return "until one could not be written"
        if self.capped:
            return (f"the first {len(self.shots)} settled bets of {self.settled}; --max-shots "
                    f"sets how many")
        return "one for each settled bet"

    def finish(self) -> Optional[Path]:
        """Writes the GIF; its path, or None when no frame was taken or it
        could not be written (said in a warning line)."""
        if not self.frames:
            return None
        first, *rest = self.frames
        durations = [FRAME_MS] * (len(self.frames) - 1) + [FRAME_MS * 3]   # the end stays

        def fill(out):
            first.save(out, format="GIF", save_all=True, append_images=rest,
                       duration=durations, loop=0, optimize=False)

        try:
            self.gif.parent.mkdir(parents=True, exist_ok=True)
            _files.write_replacing(self.gif, fill)
        except OSError as exc:
            _warn("the table animation", self.gif, exc, "the run is kept as it ended")
            return None
        return self.gif
