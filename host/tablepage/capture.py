"""Pictures of a run on the table page: a screenshot of the screen at each
settled bet, and an animated GIF of the run made of those and of the table
at each close of betting (the chips down, the ball spinning)."""

from __future__ import annotations

from pathlib import Path
from typing import List, Optional

from PIL import Image, ImageGrab

from host import simtable as _simtable

#: Frames of the GIF are this share of the screen's size, and each shows for
#: this long.
GIF_SCALE = 0.5
FRAME_MS = 900
#: The most frames a GIF keeps; a longer run keeps every other one.
MAX_FRAMES = 300


def paths(balance_picture: Path):
    """(folder of the screenshots, the GIF) beside the balance picture."""
    base = Path(balance_picture)
    stem = base.with_suffix("")
    return stem.parent / f"{stem.name}-table", stem.parent / f"{stem.name}-table.gif"


class Recorder:
    """Takes its pictures as the page draws the states the host publishes;
    hand it to ``TablePage.after_publish``."""

    def __init__(self, page, balance_picture: Path):
        self.page = page
        self.folder, self.gif = paths(balance_picture)
        self.shots: List[Path] = []
        self.frames: List[Image.Image] = []
        self._settled = 0
        self._closed_spin = None

    def __call__(self, state: dict, version: int) -> None:
        if state["bets_settled"] > self._settled:
            self._settled = state["bets_settled"]
            image = self._grab(version)
            if image is not None:
                self.folder.mkdir(parents=True, exist_ok=True)
                path = self.folder / f"bet-{self._settled:03d}.png"
                image.save(path)
                self.shots.append(path)
                self._frame(image)
        elif state["phase"] == _simtable.NO_MORE_BETS and state["placed"] \
                and state["spin"] != self._closed_spin:
            self._closed_spin = state["spin"]
            image = self._grab(version)
            if image is not None:
                self._frame(image)

    def _grab(self, version) -> Optional[Image.Image]:
        if not self.page.wait_drawn(version):
            return None   # the page is behind: a picture would show an older table
        return ImageGrab.grab(xdisplay=self.page.display).convert("RGB")

    def _frame(self, image: Image.Image) -> None:
        width, height = image.size
        small = image.resize((max(1, int(width * GIF_SCALE)), max(1, int(height * GIF_SCALE))),
                             Image.LANCZOS)
        self.frames.append(small.quantize(colors=128, method=Image.Quantize.MEDIANCUT))
        if len(self.frames) > MAX_FRAMES:
            self.frames = self.frames[::2]

    def finish(self) -> Optional[Path]:
        """Writes the GIF; its path, or None when no frame was taken."""
        if not self.frames:
            return None
        self.gif.parent.mkdir(parents=True, exist_ok=True)
        first, *rest = self.frames
        durations = [FRAME_MS] * (len(self.frames) - 1) + [FRAME_MS * 3]   # the end stays
        first.save(self.gif, save_all=True, append_images=rest, duration=durations, loop=0,
                   optimize=False)
        return self.gif
