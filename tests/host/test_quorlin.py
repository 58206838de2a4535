"""The live graph: its record of calls and the balance picture."""

import os

import pytest
from PIL import Image

import Quorlin
from host.books import session

CURVE = (0x1F, 0x77, 0xB4)


def _feed(graph):
    xs, ys = [0], [100]
    graph.update_graph("Tessaro", xs, ys, 0)
    graph.keep_alive()
    for spin, balance in enumerate([94, 88, 106, 112], start=1):
        xs.append(spin)
        ys.append(balance)
        graph.update_graph("Tessaro", xs, ys, 3.0)
        graph.keep_alive()
    return xs, ys


def test_headless_run_draws_the_curve_into_a_png(tmp_path):
    png = tmp_path / "pics" / "run.png"
    Quorlin.configure(png_path=png)
    graph = Quorlin.LiveGraph("Live Stats", "Tessaro", "assets/Borvane_logo.ico", 100)
    _feed(graph)
    assert graph.run() is None
    assert graph.png_path == png
    with Image.open(png) as img:
        assert img.format == "PNG" and img.size == (Quorlin.WIDTH, Quorlin.HEIGHT)
        colours = {c[:3] for _, c in img.getcolors(maxcolors=1 << 20)}
    assert CURVE in colours


def test_a_flat_or_single_point_curve_still_draws(tmp_path):
    graph = Quorlin.LiveGraph("Live Stats", "Tessaro", None, 100)
    graph.update_graph("Tessaro", [0], [100], 0)
    graph.run()
    assert graph.png_path.parent == tmp_path / "graphs" and graph.png_path.exists()


def test_calls_are_recorded_with_the_values_of_the_moment():
    graph = Quorlin.LiveGraph("Live Stats", "Tessaro", "missing.ico", 100)
    xs, ys = _feed(graph)
    graph.run()
    kinds = [name for name, _ in graph.calls]
    assert kinds == ["LiveGraph"] + ["update_graph", "keep_alive"] * 5 + ["run"]
    updates = [args for name, args in graph.calls if name == "update_graph"]
    assert updates[0] == ("Tessaro", [0], [100], 0)
    assert updates[-1] == ("Tessaro", xs, ys, 3.0)
    assert updates[1][1] == [0, 1]               # the list as it stood, not as it grew
    assert Quorlin.windows[-1] is graph


@pytest.mark.parametrize("env,headless", [("1", True), ("0", False)])
def test_headless_setting_from_the_environment(monkeypatch, env, headless):
    Quorlin.configure(reset=True)
    monkeypatch.setenv("QUORLIN_HEADLESS", env)
    monkeypatch.setenv("DISPLAY", os.environ.get("DISPLAY", ":0"))
    assert Quorlin.settings()["headless"] is headless


def test_no_display_means_headless(monkeypatch):
    Quorlin.configure(reset=True)
    monkeypatch.delenv("DISPLAY", raising=False)
    assert Quorlin.settings()["headless"] is True


@pytest.mark.skipif(not os.environ.get("DISPLAY"), reason="needs an X display")
def test_window_on_a_display_returns_from_run_when_not_held(tmp_path):
    Quorlin.configure(headless=False, hold=False, png_path=tmp_path / "w.png")
    icon = tmp_path / "icon.png"
    Image.new("RGB", (16, 16), "red").save(icon)
    graph = Quorlin.LiveGraph("Live Stats", "Tessaro", str(icon), 100)
    assert not graph.headless
    _feed(graph)
    graph.run()
    assert graph.closed and (tmp_path / "w.png").exists()


def _hex(colour):
    return tuple(int(colour[i:i + 2], 16) for i in (1, 3, 5))


def test_the_picture_carries_the_limits_and_the_title_the_outcome(tmp_path):
    from host.show import chart

    session.begin(currency="EUR", goal=10, max_loss=50)
    Quorlin.configure(png_path=tmp_path / "run.png")
    graph = Quorlin.LiveGraph("Live Stats", "Tessaro", None, 100)
    _feed(graph)
    assert Quorlin._title(graph) == "Tessaro: balance 112.00 EUR after 4 settled bets"
    session.current().outcome = "Won"
    graph.run()
    assert Quorlin._title(graph) == "Tessaro: Won, final balance 112.00 EUR after 4 settled bets"
    with Image.open(tmp_path / "run.png") as img:
        colours = {c[:3] for _, c in img.getcolors(maxcolors=1 << 20)}
    for line in (chart.GOAL, chart.LOSS, chart.CURVE):   # drawn, give or take smoothing
        target = _hex(line)
        assert any(max(abs(a - b) for a, b in zip(c, target)) < 24 for c in colours), line
    session.reset()


@pytest.mark.parametrize("value,label", [(100000, "100,000"), (2.5, "2.5"), (-40, "-40"),
                                         (0.0, "0"), (-0.0, "0"), (106.38, "106.38")])
def test_tick_labels_are_round(value, label):
    from host.show import chart

    assert chart._tick(value) == label
