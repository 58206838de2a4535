"""Files the host writes whole (the pictures): made under a fresh name in
their own folder and renamed into place once complete."""

from __future__ import annotations

import os
import secrets
from pathlib import Path
from typing import BinaryIO, Callable


def write_replacing(path, fill: Callable[[BinaryIO], object]) -> Path:
    """Writes the file at `path` with ``fill(out)``, an open binary file.

    The writing goes to a name of its own beside `path`, made exclusively
    (a fixed one could be a link planted to a file elsewhere, which the
    writing would go through) with the mode any new file of this process
    gets, and is renamed over `path` once complete: whatever lies at `path`
    (a link, a pipe, an older file) is replaced, never written through, and
    stays as it was when the writing fails, the fresh file removed."""
    path = Path(path)
    tmp = path.with_name(f".{path.name}.{secrets.token_hex(6)}.tmp")
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o666)
    try:
        with os.fdopen(fd, "wb") as out:
            fill(out)
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise
    return path
