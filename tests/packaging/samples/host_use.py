"""A host's code that uses the whole API of the modules, as a type checker
sees it: every callable, the module attributes it reads, and stand-ins
rebound in place of the names that the strategy looks up at every use."""
import datetime as dt
import random
import time
from collections.abc import Sequence

import Merovel
import Tessaro
import tessaro_odds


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


class Pointer:
    position: tuple[float, float] = (0.0, 0.0)


class Table:
    """A stand-in for the host's automation module, typed as a host types it."""

    mouse_controller = Pointer()

    def is_light(self, casino: str, table_name: str) -> bool: return False
    def mute(self, casino: str, table_name: str) -> None: ...
    def speak_message(self) -> None: ...
    def can_I_bet(self, casino: str, table_name: str) -> bool: return True
    def bet_time_closed(self, casino: str, table_name: str) -> bool: return True
    def result_check(self, casino: str, table_name: str, attempt: int = 1) -> int: return 17
    def max_bets(self, casino: str, table_name: str) -> tuple[float, float]: return (100.0, 1000.0)
    def get_base_units(self, casino: str, table_name: str, currency: str) -> list[float]: return [0.1, 1]

    def find_best_combination(self, casino: str, table_name: str, currency: str, unit: float,
                              version: int) -> dict[float, int]:
        return {unit: 1}

    def click_at_base_unit(self, casino: str, table_name: str, currency: str, chip: float,
                           balance: float, initial_balance: float, version: int) -> None: ...
    def click_at(self, x: float, y: float) -> None: ...
    def format_time(self, seconds: int) -> str: return f"{seconds} s"
    def save_balance(self, values: Sequence[float]) -> None: ...
    def save_data(self, record: list[object]) -> None: ...

    def send_email(self, casino: str, table_name: str, to_addr: str, result: str, currency: str,
                   base_unit: float, initial_balance: float, balance: float, goal: float,
                   total_time: str, strategy: str, from_addr: str = "") -> None: ...


class Window:
    def __init__(self, title: str, strategy: str, icon: str, initial_balance: float) -> None: ...
    def update_graph(self, name: str, xs: list[int], ys: list[float], amount: float) -> None: ...
    def keep_alive(self) -> None: ...
    def run(self) -> None: ...


class Graphs:
    LiveGraph = Window


class Screen:
    def size(self) -> tuple[int, int]:
        return (1366, 768)


def play() -> None:
    units: int | None = Tessaro.fibo(5)
    section, stake = Tessaro.get_section_and_bet_amount(17, 0.1)
    section, stake = Tessaro.get_section_and_bet_amount(result=17, base_unit=0.1, counter=3)
    if section == "voisins":
        stake += 1
    clicked: str | None = Tessaro.click_on_section("casino", "Roulette", section)
    print(units, clicked)
    Tessaro.Tessaro_Strategy("casino", "Roulette", "USD", 0.1, 100, 10, 50, 1, "me@example.com", 2, True)
    Tessaro.Tessaro_Strategy(casino="casino", table="Roulette", currency="USD", base_unit=1,
                             initial_balance=100.0, goal=10, max_loss=50, number=None,
                             to_addr="me@example.com", version="2", liveStats=False)
    answer: str = Tessaro.Tessaro_Simulator(0.1, 100, goal=10, max_loss=50)
    percentage: float = Tessaro.Tessaro_Percentage(0.1, 100, 10, 50, "me", True)
    percentage = Tessaro.Tessaro_Percentage(0.1, 100, 10, 50, username=None, quiet=False)
    base_unit, best = Tessaro.Tessaro_Optimal_Base_Unit("casino", "Roulette", "USD", 100, 10, 50, None)
    print(answer, percentage, base_unit + best)


def rebind() -> None:
    Tessaro.Borvane = Table()
    Tessaro.Quorlin = Graphs()
    Tessaro.pyautogui = Screen()
    Tessaro.time = VirtualClock()
    Tessaro.time = time
    Tessaro.random = random.Random(7)
    Tessaro.random = random
    Tessaro.datetime = FixedDay
    Tessaro.datetime = dt.datetime
    Tessaro.fibo = lambda n: 1
    Tessaro.__test__ = {}
    Tessaro.__test__["strategy"] = "doc"


def read() -> None:
    limit: float = Tessaro.Borvane.max_bets("casino", "Roulette")[0]
    width, height = Tessaro.pyautogui.size()
    print(limit, width * height, Tessaro.time.time(), Tessaro.random.randint(0, 36))
    print(Tessaro.datetime.now().date().strftime("%d/%m/%Y"), Tessaro.Vostrel.__name__)
    print(Tessaro.np.zeros(3).sum(), Tessaro.iio.imread, Tessaro.Image.new("RGB", (1, 1)).size)
    print(Tessaro.os.getcwd(), Tessaro.tk.Tk, Tessaro.messagebox.showinfo, Tessaro.simpledialog.askstring)
    print(Tessaro.json.dumps([]), Tessaro.re.compile("x"), Tessaro.math.pi, Tessaro.threading.Lock())
    print(Tessaro.Decimal("1.1") + 1, Tessaro.Counter("aab").most_common(1), Tessaro.ImageTk.PhotoImage)
    print(Tessaro.Button.left, Tessaro.Controller, Tessaro.Listener)


def install() -> None:
    Merovel.add_code_after_line(Merovel.file_path_html, Merovel.code1, "<option>")
    print(Merovel.base_path, Merovel.os.sep, Merovel.sys.argv, Merovel.__test__)


def odds_line() -> str:
    """The exact odds, read by field name (a struct sequence)."""
    odds = tessaro_odds.run(1, 100, 20, 50)
    live = tessaro_odds.live("Roulette", 1, 100, 20, 50, 500)
    labels: dict[str, float] = live.labels
    match odds:
        case tessaro_odds.Odds(success=chance):
            pass
    return f"{chance:.3f} {odds.expected_spins:.1f} {odds.states:d} {sorted(labels)} {odds.n_fields}"
