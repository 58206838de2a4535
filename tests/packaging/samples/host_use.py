"""A host's use of the whole API of both modules."""
import datetime as dt
import random
import time

import Merovel
import Tessaro


class VirtualClock:
    def __init__(self) -> None:
        self.now = 0.0

    def time(self) -> float:
        return self.now

    def sleep(self, seconds: float) -> None:
        self.now += seconds


class FixedDay:
    @classmethod
    def now(cls) -> dt.datetime:
        return dt.datetime(2026, 1, 1)


def play() -> None:
    units: int | None = Tessaro.fibo(5)
    section, stake = Tessaro.get_section_and_bet_amount(17, 0.1)
    section, stake = Tessaro.get_section_and_bet_amount(result=17, base_unit=0.1, counter=3)
    if section == "voisins":
        stake += 1
    print(units, Tessaro.click_on_section("casino", "Roulette", section))
    Tessaro.Tessaro_Strategy("casino", "Roulette", "USD", 0.1, 100, 10, 50, 1, "me@example.com", 2, True)
    answer: str = Tessaro.Tessaro_Simulator(0.1, 100, goal=10, max_loss=50)
    percentage: float = Tessaro.Tessaro_Percentage(0.1, 100, 10, 50, "me", quiet=True)
    base_unit, best = Tessaro.Tessaro_Optimal_Base_Unit("casino", "Roulette", "USD", 100, 10, 50, None)
    print(answer, percentage, base_unit + best)


def rebind() -> None:
    Tessaro.time = VirtualClock()
    Tessaro.time = time
    Tessaro.random = random.Random(7)
    Tessaro.random = random
    Tessaro.datetime = FixedDay
    Tessaro.datetime = dt.datetime
    Tessaro.__test__ = {}
    Tessaro.__test__["strategy"] = "doc"
    Tessaro.np.zeros(3)
    print(Tessaro.Borvane.max_bets("casino", "Roulette")[0], Tessaro.Quorlin, Tessaro.Vostrel.__name__)
    print(Tessaro.os.getcwd(), Tessaro.tk.Tk, Tessaro.iio, Tessaro.Image, Tessaro.Button)


def install() -> None:
    Merovel.add_code_after_line(Merovel.file_path_html, Merovel.code1, "<option>")
    print(Merovel.base_path, Merovel.os.sep, Merovel.sys.argv, Merovel.__test__)
