"""`odds --png`: the picture of a run's exact final-balance distribution draws
every balance's probability, one bar a balance for a short distribution and
a few hundred bins for a long one (thousands of bars took many seconds), with
the spinner turning while it draws."""
import math

import pytest

import tessaro_odds
from host.odds import maps as odds_map
from host.show import chart


def _shapes(ax):
    """(left, right, height) of each drawn bar or step of the distribution."""
    shapes = []
    for patch in ax.patches:
        if hasattr(patch, "get_data"):   # one filled step line
            values, edges, _ = patch.get_data()
            shapes += [(float(a), float(b), float(v))
                       for a, b, v in zip(edges, edges[1:], values)]
        else:
            left = patch.get_x()
            shapes.append((left, left + patch.get_width(), patch.get_height()))
    return shapes


@pytest.mark.parametrize("setting,balances", [
    (("Roulette", 1, 100, 20, 50, 1000), "few"),
    (("Roulette", 0.1, 1000, 100, 500, 500), "thousands"),
], ids=["few", "thousands"])
def test_the_picture_draws_every_final_balance_in_a_few_hundred_shapes(setting, balances):
    result = tessaro_odds.live(*setting)
    fig = chart.new_figure()
    odds_map.draw_final_balances(fig, result, initial=setting[2], goal=setting[3],
                                 max_loss=setting[4], currency="USD")
    ax = fig.axes[0]
    shapes = _shapes(ax)
    finals = {float(b): 100 * p for b, p in result.final_balances.items()}
    assert (len(finals) > 5000) is (balances == "thousands")
    assert len(shapes) <= 400
    # each balance counts in the shape whose middle is nearest among those
    # that hold it (from its left edge on, the last one up to its right
    # edge too); each shape is as high as what its balances add up to
    held = [0.0] * len(shapes)
    last = len(shapes) - 1
    for balance, p in finals.items():
        inside = [i for i, (a, b, _) in enumerate(shapes)
                  if a <= balance < b or (i == last and balance == b)]
        assert inside, balance
        held[min(inside, key=lambda i: abs(sum(shapes[i][:2]) / 2 - balance))] += p
    floor = ax.get_ylim()[0]
    for (_, _, height), p in zip(shapes, held):
        assert math.isclose(height, p, rel_tol=1e-9, abs_tol=1e-12) or (p == 0 and height <= floor)
    assert math.isclose(sum(held), 100, rel_tol=1e-9)
    assert floor < min(finals.values())   # no balance's probability falls off the axis


def test_the_spinner_turns_while_the_picture_is_drawn(tmp_path, monkeypatch, capsys):
    from contextlib import contextmanager

    from host import cli
    from host.commands import odds as odds_command

    turning, seen = [], []

    @contextmanager
    def busy(text, **_):
        turning.append(text)
        try:
            yield
        finally:
            turning.pop()

    def draw(*args, **kwargs):
        seen.append(list(turning))
        return draw_png(*args, **kwargs)

    draw_png = odds_map.final_balances_png
    monkeypatch.setattr(odds_command._progress, "busy", busy)
    monkeypatch.setattr(odds_command._odds_map, "final_balances_png", draw)
    assert cli.main(["odds", "--png", str(tmp_path / "final.png")]) == 0
    assert seen == [["drawing the final balance distribution"]]
    assert "final balance distribution: " in capsys.readouterr().out
