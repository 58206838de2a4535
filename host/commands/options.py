"""The options that several commands share: the option types, the option
groups and the defaults, and the seed of a command's random numbers."""

from __future__ import annotations

import argparse
import math
import random
from pathlib import Path

from host import safe_text as _safe
from host.table import simtable as _simtable

DEFAULTS = dict(table="Roulette", casino="Sim Casino", currency="USD", base_unit="0.5",
                balance="100", goal="10", max_loss="50", speed=8.0, countdown=5.0,
                to_addr="player@example.com", username="player", version="1",
                bankroll="300", sessions=20)

#: The table names, in the host's catalogue order.
TABLE_NAMES = tuple(n for group in _simtable.TABLE_GROUPS.values() for n in group)


# ----- option types ---------------------------------------------------------------

def number(text: str):
    """A money amount as typed: "100" -> 100, "0.5" -> 0.5."""
    try:
        return int(text)
    except ValueError:
        return finite(text)


def finite(text: str) -> float:
    """A plain finite number (seconds, a speed)."""
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number: '{_safe.shown(text)}'") from None
    if not math.isfinite(value):
        raise argparse.ArgumentTypeError(f"not a finite number: {text!r}")
    return value


def jobs(text: str) -> int:
    """A number of threads (or worker tasks) of 1 or more."""
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a whole number: '{_safe.shown(text)}'") from None
    if value < 1:
        raise argparse.ArgumentTypeError(f"must be 1 or more, not {value}")
    return value


def table_name(text: str) -> str:
    try:
        _simtable.table_group(text)
    except ValueError:
        raise argparse.ArgumentTypeError(
            f"unknown table: '{_safe.shown(text)}'; choose one of: {', '.join(TABLE_NAMES)}"
        ) from None
    return text


def currency_code(text: str) -> str:
    try:
        return _simtable.currency(text).code
    except ValueError:
        raise argparse.ArgumentTypeError(
            f"unknown currency '{_safe.shown(text)}'; choose one of: "
            f"{', '.join(_simtable.CURRENCIES)}") from None


def default_base_unit(code: str):
    """The base unit of a run when none is typed: the usual one where the
    currency's table offers it, else the smallest one it offers (10 JPY)."""
    offer = _simtable.base_units(code)
    usual = number(DEFAULTS["base_unit"])
    return usual if usual in offer else min(offer)


#: Set on the parsed options once --base-unit is typed.
_TYPED_UNIT = "_base_unit_typed"


class _TypedBaseUnit(argparse.Action):
    """--base-unit as typed: it stands whatever --currency says."""

    def __call__(self, parser, namespace, values, option_string=None):
        setattr(namespace, self.dest, values)
        setattr(namespace, _TYPED_UNIT, True)


class _Currency(argparse.Action):
    """--currency; a command that takes a base unit plays the currency's own
    default one unless --base-unit is typed (before or after it)."""

    def __call__(self, parser, namespace, values, option_string=None):
        setattr(namespace, self.dest, values)
        if hasattr(namespace, "base_unit") and not getattr(namespace, _TYPED_UNIT, False):
            namespace.base_unit = default_base_unit(values)


# ----- option groups --------------------------------------------------------------

def money_option(p, name, help_text, default_note="", **more):
    p.add_argument(f"--{name.replace('_', '-')}", type=number, default=number(DEFAULTS[name]),
                   metavar="AMOUNT", help=f"{help_text} (default {DEFAULTS[name]}{default_note})",
                   **more)


def jobs_option(p, default: int) -> None:
    p.add_argument("--jobs", type=jobs, default=default, metavar="N",
                   help=f"settings solved at once, one a thread (default {default}, the "
                        "processors this machine lets the command use)")


def option_groups() -> dict:
    """The option groups that several commands share, by name."""
    def parent():
        return argparse.ArgumentParser(add_help=False)

    table = parent()
    table.add_argument("--casino", default=DEFAULTS["casino"],
                       help=f"casino name (default {DEFAULTS['casino']!r})")
    table.add_argument("--table", type=table_name, default=DEFAULTS["table"], metavar="NAME",
                       help=f"table name, one of: {'; '.join(TABLE_NAMES)} "
                            f"(default {DEFAULTS['table']!r})")
    table.add_argument("--currency", type=currency_code, default=DEFAULTS["currency"],
                       action=_Currency,
                       help=f"one of {', '.join(_simtable.CURRENCIES)} (default USD)")
    unit = parent()
    money_option(unit, "base_unit", "money value of one progression unit, above 0",
                 f", or the --currency's smallest base unit where its table offers no "
                 f"{DEFAULTS['base_unit']}", action=_TypedBaseUnit)
    limits = parent()
    money_option(limits, "balance", "initial balance, above 0")
    money_option(limits, "goal", "profit at which the run stops, above 0")
    money_option(limits, "max_loss", "loss limit, above 0 and at most the balance")
    seeded = parent()
    seeded.add_argument("--seed", type=int, default=None,
                        help="seed of the random numbers, to show a result again "
                             "(default: unpredictable)")
    user = parent()
    user.add_argument("--username", default=DEFAULTS["username"],
                      help="the user name the strategy's analysis is run for (default "
                           f"{DEFAULTS['username']!r}; it changes no number)")
    db = parent()
    db.add_argument("--db", type=Path, default=None, metavar="FILE",
                    help="records database file (default BORVANE_DB or the data folder)")
    return dict(table=table, unit=unit, limits=limits, seeded=seeded, user=user, db=db)


def seed(args) -> None:
    if args.seed is not None:
        random.seed(args.seed)


def seed_note(args) -> str:
    return f", seed {args.seed}" if args.seed is not None else ""
