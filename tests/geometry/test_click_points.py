"""click_on_section with a scripted screen and host: the exact floats it
passes, the order of its calls, and its errors."""
import pytest

import Tessaro
from support import CLICK_GROUPS, click_point

TABLES = [table for tables, _, _ in CLICK_GROUPS for table in tables]


class Screen:
    def __init__(self, size):
        self.answer = size

    def size(self):
        return self.answer


class Pointer:
    def __init__(self, log):
        self.__dict__["log"] = log

    def __setattr__(self, name, value):
        self.log.append(("set " + name, value))


class Host:
    def __init__(self):
        self.log = []
        self.mouse_controller = Pointer(self.log)

    def click_at(self, *args):
        self.log.append(("click_at", args))


@pytest.fixture
def host(monkeypatch):
    h = Host()
    monkeypatch.setattr(Tessaro, "Borvane", h)
    return h


def use_screen(monkeypatch, size):
    monkeypatch.setattr(Tessaro, "pyautogui", Screen(size))


@pytest.mark.parametrize("size", [(1366, 768), (683, 384), (1000, 1000)])
@pytest.mark.parametrize("table", TABLES)
@pytest.mark.parametrize("section", ["tier", "orphelins", "voisins", "Voisins", "", None])
def test_every_table_and_section(monkeypatch, host, size, table, section):
    use_screen(monkeypatch, size)
    point = click_point(table, section)
    result = Tessaro.click_on_section("any casino", table, section)
    if point is None:
        assert result == "error" and host.log == []
        return
    w, h = size
    assert result is None
    assert host.log == [("click_at", (point[0] * w / 1366, point[1] * h / 768)),
                        ("set position", (w / 2, h / 2))]
    assert all(type(v) is float for v in host.log[0][1] + host.log[1][1])


def test_half_size_screen_points(monkeypatch, host):
    use_screen(monkeypatch, (683, 384))
    Tessaro.click_on_section(None, "Immersive Roulette", "voisins")
    Tessaro.click_on_section("", "StakeUs Roulette", "tier")
    Tessaro.click_on_section(0, "Pragmatic Roulette Classic", "other")
    clicks = [entry[1] for entry in host.log if entry[0] == "click_at"]
    assert clicks == [(608.0, 333.0), (625.0, 100.0), (44.0, 291.0)]
    assert host.log[1] == ("set position", (341.5, 192.0))


def test_unsupported_table_raises_before_any_click(monkeypatch, host):
    use_screen(monkeypatch, (1366, 768))
    with pytest.raises(ValueError, match="unsupported table: 'roulette'"):
        Tessaro.click_on_section("c", "roulette", "tier")
    assert host.log == []


@pytest.mark.parametrize("size, message", [
    ((1366, 768, 24), "too many values to unpack (expected 2)"),
    ((1366,), "need more than 1 value to unpack"),
    ((), "need more than 0 values to unpack"),
    (iter([1366]), "need more than 1 value to unpack"),
    (iter([1, 2, 3]), "too many values to unpack (expected 2)"),
])
def test_screen_size_must_unpack_into_two(monkeypatch, host, size, message):
    use_screen(monkeypatch, size)
    with pytest.raises(ValueError) as info:
        Tessaro.click_on_section("c", "Roulette", "tier")
    assert str(info.value) == message
    assert host.log == []


def test_screen_size_from_any_iterable(monkeypatch, host):
    use_screen(monkeypatch, [1366, 768])
    Tessaro.click_on_section("c", "Roulette", "tier")
    assert host.log[0] == ("click_at", (1082.0, 666.0))


def test_service_errors_pass_through_after_the_click(monkeypatch, host):
    use_screen(monkeypatch, (1366, 768))

    class Stuck:
        @property
        def position(self):
            return (0, 0)

        @position.setter
        def position(self, value):
            raise OSError("pointer is grabbed")

    host.mouse_controller = Stuck()
    with pytest.raises(OSError, match="pointer is grabbed"):
        Tessaro.click_on_section("c", "Roulette", "tier")
    assert host.log == [("click_at", (1082.0, 666.0))]
