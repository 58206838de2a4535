"""The checks a command makes before anything runs: its amounts, the files
and folders it will write, the display and the strategy module it needs.
Each refusal is a UsageError whose text is the command's one error line."""

from __future__ import annotations

import os
from pathlib import Path

from host import errors as _errors
from host import safe_text as _safe
from host import settings as _settings
from host.screen import xscreen as _xscreen
from host.table import simtable as _simtable

#: The errors the checks raise (the command line prints them).
UsageError = _errors.UsageError
Failed = _errors.Failed


def check_amount(name: str, value) -> None:
    """An amount above 0 as the run keeps it: every line, record and sum holds
    two decimals, so 0.004 would play as 0.00."""
    if not value > 0:
        raise UsageError(f"--{name} must be an amount above 0, not {value}")
    if not round(value, 2) > 0:
        raise UsageError(f"--{name} must be an amount above 0, not {value}, which is 0.00 "
                         f"to two decimals")


def check_limits(args, *, unit=True) -> None:
    if unit:
        check_amount("base-unit", args.base_unit)
    check_amount("balance", args.balance)
    check_amount("goal", args.goal)
    check_amount("max-loss", args.max_loss)
    if args.max_loss > args.balance:
        raise UsageError(f"--max-loss must be at most the balance ({args.balance}), "
                         f"not {args.max_loss}")


def check_unit_fits_chips(currency: str, base_unit) -> None:
    try:
        _simtable.chip_plan(currency, base_unit)
    except ValueError:
        chips = ", ".join(map(str, _simtable.chip_set(currency)))
        raise UsageError(f"--base-unit {base_unit} cannot be made from the {currency} chips "
                         f"({chips}); the table's base units are "
                         f"{', '.join(map(str, _simtable.base_units(currency)))}") from None


def check_new_file(option: str, path: Path) -> Path:
    """A file the command will write: not a folder, in a folder that exists
    or can be made, and writable. Nothing is created here."""
    path = Path(path).expanduser()
    shown = _safe.shown(path)
    if path.is_dir():
        raise UsageError(f"{option} {shown} is a folder, not a file")
    if path.exists():
        if not path.is_file():
            # the file is written beside and renamed over it: a pipe or a
            # device there would be replaced, not written to
            raise UsageError(f"{option} {shown} is not a regular file")
        if not os.access(path, os.W_OK):
            raise UsageError(f"{option} {shown} cannot be written (no permission)")
        return path
    return _can_be_made(option, path)


def check_new_folder(option: str, path: Path) -> Path:
    """A folder the command will write files into: a folder (not a link to
    one elsewhere) that takes them, or one that can be made. Nothing is
    created here."""
    path = Path(path).expanduser()
    shown = _safe.shown(path)
    if path.is_symlink():
        raise UsageError(f"{option} {shown} is a link, not a folder")
    if path.exists():
        if not path.is_dir():
            raise UsageError(f"{option} {shown} is not a folder")
        if not os.access(path, os.W_OK | os.X_OK):
            raise UsageError(f"{option} {shown} cannot be written (no permission)")
        return path
    return _can_be_made(option, path)


def _can_be_made(option: str, path: Path) -> Path:
    """`path`, which does not exist yet, when it can be made where it is named."""
    why = _settings.why_it_cannot_be_made(Path(os.path.abspath(path)))
    if why:
        raise UsageError(f"{option} {_safe.shown(path)} {why}")
    return path


def check_database_outside(option: str, folder: Path, db: Path) -> None:
    """Pictures written into a folder would replace a records database
    kept there under one of their names."""
    db = Path(db).expanduser()
    inside = {os.path.realpath(Path(folder).expanduser())}
    where = {os.path.realpath(os.path.dirname(os.path.abspath(db))),
             os.path.dirname(os.path.realpath(db))}
    if inside & where:
        raise UsageError(f"{option} {_safe.shown(folder)} holds the records database "
                         f"{_safe.shown(db)}; keep it elsewhere")


def check_not_the_database(option: str, path: Path, db: Path) -> None:
    """A picture written over the records database would replace the records."""
    if os.path.realpath(Path(path).expanduser()) == os.path.realpath(Path(db).expanduser()):
        raise UsageError(f"{option} {_safe.shown(path)} is the records database, not a picture")


def save_picture(option: str, fig, path: Path) -> Path:
    """The figure written to `path` (see chart.save_png); a write that fails
    is the one error line of the command."""
    from host.show import chart as _chart

    try:
        return _chart.save_png(fig, path)
    except OSError as exc:
        raise Failed(f"{option} {_safe.shown(path)} could not be written: "
                     f"{_safe.shown(exc.strerror or exc)}") from None


def need_display() -> None:
    """A display for the strategy module to load on: DISPLAY when it is set
    (it must open), else a private virtual screen."""
    name = os.environ.get("DISPLAY")
    if name:
        if not _xscreen.display_opens(name):
            raise UsageError(f"no display could be opened: DISPLAY names "
                             f"'{_safe.shown(name)}', which does not answer; start that X "
                             f"server, or unset DISPLAY for a private virtual screen (Xvfb; "
                             f"Debian: apt-get install xvfb)")
        return
    private_screen()


def private_screen():
    try:
        return _xscreen.private_display(*_simtable.REFERENCE_SCREEN)
    except _xscreen.NoDisplay as exc:
        raise UsageError(f"no display could be opened: no private virtual screen ({exc}); "
                         f"{_xscreen.HOW_TO_GET_ONE}") from None


def import_strategy():
    """The strategy module; a failed load is the one error line that says why."""
    try:
        # imported when a command needs it: its load imports the host's services and
        # needs a display, which the caller has just made sure of
        import Tessaro
    except ImportError as exc:
        text = _safe.shown(exc)
        if text.startswith("TESSARO_SIMD="):
            raise UsageError(f"{text}; unset TESSARO_SIMD or set it to one of those "
                             f"levels") from None
        raise UsageError(f"the strategy module Tessaro cannot be imported ({text}); build and "
                         "install it into this interpreter first (scripts/setup)") from None
    return Tessaro


def live_table(args, **options) -> "_simtable.SimTable":
    try:
        return _simtable.SimTable(args.table, currency_code=args.currency, **options)
    except ValueError as exc:
        raise UsageError(str(exc)) from None
