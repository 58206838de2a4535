"""Where the table page draws what a player clicks: the racetrack's section
spots and the chip selector, for one table on one screen.

Every point is held on the reference screen of 1366x768 and scaled to the
actual screen as the strategy scales its click points: x * width / 1366 and
y * height / 768, as floats.  The page scales the same reference points
itself (in its script), so a page that drew a spot anywhere else than where
the strategy aims would show in the clicks it reports.
"""

from __future__ import annotations

from typing import Dict, List, Tuple

from host.table import simtable as _simtable

REFERENCE = _simtable.REFERENCE_SCREEN

#: Half size of a chip's clickable box on the reference screen.
CHIP_HALF_SIZE = 18
#: Distance between two chips of the selector on the reference screen.
CHIP_STEP = 46

#: Per table group: where the chip selector's first (smallest) chip sits and
#: the info panel's box (x, y, width, height), on the reference screen.  The
#: selector runs left to right away from the racetrack, so no chip box
#: touches a section spot's box.
CHIP_ROW_START: Dict[int, Tuple[int, int]] = {1: (620, 726), 2: (70, 660), 3: (780, 660)}
PANEL: Dict[int, Tuple[int, int, int, int]] = {
    1: (40, 30, 900, 560), 2: (420, 30, 906, 560), 3: (40, 30, 1100, 560)}


def scale(point, screen) -> Tuple[float, float]:
    """A reference point on a screen of `screen` = (width, height)."""
    x, y = point
    width, height = screen
    return x * width / REFERENCE[0], y * height / REFERENCE[1]


def section_spots(table_name: str) -> Dict[str, Tuple[int, int]]:
    """The section spots of a table, on the reference screen."""
    return dict(_simtable.SPOTS[_simtable.table_group(table_name)])


def chip_spots(table_name: str, currency_code: str) -> Dict[int, Tuple[int, int]]:
    """The chip selector of a table in a currency: {chip in cents: reference
    point}, smallest chip first."""
    x0, y0 = CHIP_ROW_START[_simtable.table_group(table_name)]
    chips = _simtable.currency(currency_code).chips
    return {cents: (x0 + i * CHIP_STEP, y0) for i, cents in enumerate(chips)}


def chip_point(table_name: str, currency_code: str, chip, screen) -> Tuple[float, float]:
    """Where a click selects the chip of value `chip` (a plain amount)."""
    cents = _simtable.to_cents(chip)
    spots = chip_spots(table_name, currency_code)
    if cents not in spots:
        raise ValueError(f"{chip!r} is not a chip of the {currency_code} set")
    return scale(spots[cents], screen)


def page_layout(table_name: str, currency_code: str, screen) -> dict:
    """What the page needs to draw the table: the screen it is drawn for,
    the reference points, which it scales itself, and the wheel's order."""
    spots: List[dict] = [
        {"id": section, "kind": "section", "label": section, "x": x, "y": y,
         "half": _simtable.SPOT_HALF_SIZE}
        for section, (x, y) in section_spots(table_name).items()]
    spots += [
        {"id": f"chip:{cents}", "kind": "chip", "cents": cents,
         "label": _chip_label(cents), "x": x, "y": y, "half": CHIP_HALF_SIZE}
        for cents, (x, y) in chip_spots(table_name, currency_code).items()]
    return {"table": table_name, "currency": currency_code, "group":
            _simtable.table_group(table_name), "reference": list(REFERENCE),
            "screen": list(screen), "spots": spots,
            "panel": list(PANEL[_simtable.table_group(table_name)]),
            "wheel": list(_simtable.WHEEL_ORDER)}


def _chip_label(cents: int) -> str:
    value = _simtable.from_cents(cents)
    return f"{value:g}" if value < 1000 else f"{value / 1000:g}k"
