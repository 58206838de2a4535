# Types of the strategy module as a host sees it: its seven callables and
# every name its load binds. The callables look the names below up in the
# module at every use, so a host may rebind them: the names that a callable
# uses are typed by what it needs of them (a protocol that the real module
# satisfies, and so does a stand-in such as a virtual clock for `time`); the
# names that are only imported are typed as what they are.
import json as json
import math as math
import os as os
import re as re
import threading as threading
import tkinter as tk
from collections import Counter as Counter
from collections.abc import Mapping, Sequence
from decimal import Decimal as Decimal
from tkinter import messagebox as messagebox
from tkinter import simpledialog as simpledialog
from types import ModuleType
from typing import Any, Literal, Protocol, TypeAlias, type_check_only

import imageio.v3 as iio
import numpy as np
from PIL import Image as Image
from PIL import ImageTk as ImageTk
from pynput.mouse import Button as Button
from pynput.mouse import Controller as Controller
from pynput.mouse import Listener as Listener

# One of the three racetrack sections of the single-zero wheel.
_Section: TypeAlias = Literal["tier", "orphelins", "voisins"]

# The module's public names, in the order its load binds them: what
# `from Tessaro import *` brings in (the module itself has no __all__).
__all__ = [
    "Borvane", "time", "datetime", "os", "Vostrel", "tk", "messagebox", "iio", "pyautogui", "json",
    "Button", "Controller", "Listener", "Image", "ImageTk", "np", "Quorlin", "re", "math", "random",
    "Decimal", "Counter", "threading", "simpledialog",
    "fibo", "get_section_and_bet_amount", "click_on_section", "Tessaro_Strategy", "Tessaro_Simulator",
    "Tessaro_Percentage", "Tessaro_Optimal_Base_Unit",
]

# --- what the callables need of the names they look up ---------------------

@type_check_only
class _Pointer(Protocol):
    position: tuple[float, float]

@type_check_only
class _Automation(Protocol):
    """The host's automation module `Borvane`: reads the table, selects chips,
    clicks, stores the records and sends the report. Values that the strategy
    only passes through from its own caller (currency, version, records) are
    Any."""

    def is_light(self, casino: str, table: str, /) -> object: ...
    def mute(self, casino: str, table: str, /) -> object: ...
    def speak_message(self) -> object: ...
    def can_I_bet(self, casino: str, table: str, /) -> object: ...
    def bet_time_closed(self, casino: str, table: str, /) -> object: ...
    def result_check(self, casino: str, table: str, attempt: int, /) -> int: ...
    def max_bets(self, casino: str, table: str, /) -> Sequence[float]: ...
    def find_best_combination(
        self, casino: str, table: str, currency: Any, unit: float, version: Any, /
    ) -> Mapping[Any, int]: ...
    def click_at_base_unit(
        self, casino: str, table: str, currency: Any, chip: Any, balance: float,
        initial_balance: float, version: Any, /,
    ) -> object: ...
    def click_at(self, x: float, y: float, /) -> object: ...
    @property
    def mouse_controller(self) -> _Pointer: ...
    def get_base_units(self, casino: str, table: str, currency: Any, /) -> Sequence[float]: ...
    def format_time(self, seconds: int, /) -> object: ...
    def save_balance(self, values: list[Any], /) -> object: ...
    def save_data(self, record: list[Any], /) -> object: ...
    def send_email(
        self, casino: str, table: str, to_addr: str, result: str, currency: Any, base_unit: float,
        initial_balance: float, balance: float, goal: float, total_time: Any, strategy: str, /,
        *, from_addr: str,
    ) -> object: ...

@type_check_only
class _GraphWindow(Protocol):
    def update_graph(self, name: str, xs: list[int], ys: list[float], amount: float, /) -> object: ...
    def keep_alive(self) -> object: ...
    def run(self) -> object: ...

@type_check_only
class _LiveGraphs(Protocol):
    """The host's graph module `Quorlin`."""

    def LiveGraph(
        self, title: str, strategy: str, icon_path: str, initial_balance: float, /
    ) -> _GraphWindow: ...

@type_check_only
class _Screen(Protocol):
    """`pyautogui`: the screen size in pixels, width first."""

    def size(self) -> tuple[int, int]: ...

@type_check_only
class _Clock(Protocol):
    """`time`: the wall clock of a live run and its pauses."""

    def time(self) -> float: ...
    def sleep(self, seconds: float, /) -> object: ...

@type_check_only
class _Day(Protocol):
    def strftime(self, format: str, /) -> str: ...

@type_check_only
class _Moment(Protocol):
    def date(self) -> _Day: ...

@type_check_only
class _Calendar(Protocol):
    """`datetime` (the class): the date of a live run's records."""

    def now(self) -> _Moment: ...

@type_check_only
class _Generator(Protocol):
    """`random`: the spins of the offline analysis and a live run's first
    number on a table that shows none."""

    def randint(self, a: int, b: int, /) -> int: ...

# --- the names that the callables look up --------------------------------

Borvane: _Automation
time: _Clock
datetime: _Calendar
Vostrel: ModuleType
pyautogui: _Screen
Quorlin: _LiveGraphs
random: _Generator

# --- the callables ----------------------------------------------------------

def fibo(n: int, /) -> int | None: ...
def get_section_and_bet_amount(result: int, base_unit: float, counter: int = 1) -> tuple[_Section, float]: ...
def click_on_section(casino: object, table: str, section: str) -> Literal["error"] | None: ...
def Tessaro_Strategy(
    casino: str, table: str, currency: Any, base_unit: float, initial_balance: float, goal: float,
    max_loss: float, number: object, to_addr: str, version: Any, liveStats: object,
) -> None: ...
def Tessaro_Simulator(base_unit: float, initial_balance: float, goal: float, max_loss: float) -> Literal["yes", "no"]: ...
def Tessaro_Percentage(
    base_unit: float, initial_balance: float, goal: float, max_loss: float, username: object, quiet: object,
) -> float: ...
def Tessaro_Optimal_Base_Unit(
    casino: str, table: str, currency: Any, initial_balance: float, goal: float, max_loss: float,
    username: object,
) -> tuple[float, float]: ...

__test__: dict[str, object]
