"""The map on a pool of threads: the same cells whatever the number of
threads, the cost said before the first cell, progress by states, a map
past the time bound refused without --yes, Ctrl-C as one line, and the
cells' labels."""

import io
import threading

import pytest

from host import cli
from host.odds import maps
from host.show import progress

tessaro_odds = pytest.importorskip("tessaro_odds")

GOALS, LOSSES = [5, 10, 25], [10, 50]


def _cells(jobs):
    return maps.solve_grid("Roulette", 0.5, 100, 500, GOALS, LOSSES, jobs=jobs)


def test_every_number_of_threads_gives_the_single_answers():
    one, four = _cells(1), _cells(4)
    assert one == four
    for i, max_loss in enumerate(LOSSES):
        for j, goal in enumerate(GOALS):
            exact = tessaro_odds.live("Roulette", 0.5, 100, goal, max_loss, 500)
            assert (one[i][j].won, one[i][j].expected_balance) == \
                (exact.labels["Won"], exact.expected_balance)


def test_the_cells_are_solved_side_by_side(monkeypatch):
    # four cells can only pass the barrier together: one after another, the
    # first waits alone until the barrier breaks
    barrier = threading.Barrier(4, timeout=10)

    def solve(table, base_unit, balance, goal, max_loss, table_max, **options):
        barrier.wait()
        return tessaro_odds.live(table, base_unit, balance, goal, max_loss, table_max)

    monkeypatch.setattr(maps, "solve", solve)
    cells = maps.solve_grid("Roulette", 0.5, 100, 500, [5, 10], [10, 50], jobs=4)
    assert all(c.won is not None for row in cells for c in row)


#: A grid of one exact cell and one past the budget, whose 10^5 sampled runs
#: of some 25 spins take a few milliseconds.
SAMPLED_GRID = dict(base_unit=0.1, balance=100000, table_max=500, goals=[5], losses=[5, 50000])


def _sampled_grid(**options):
    g = SAMPLED_GRID
    return maps.solve_grid("Roulette", g["base_unit"], g["balance"], g["table_max"], g["goals"],
                           g["losses"], **options)


@pytest.mark.parametrize("jobs", [1, 3])
def test_a_cell_past_the_budget_is_sampled_on_its_own_thread_with_the_same_numbers(
        monkeypatch, jobs):
    threads, sampled = [], tessaro_odds.live_sampled

    def recorded(*setting, **options):
        if options.get("runs") == maps._odds.TABLE_SAMPLE_RUNS:   # the cell's own sample
            threads.append(options.get("threads"))
        return sampled(*setting, **options)

    monkeypatch.setattr(tessaro_odds, "live_sampled", recorded)
    exact, past = (row[0] for row in _sampled_grid(jobs=jobs))
    assert threads == [1]        # the map's --jobs threads are all the cores it takes
    every_core = sampled("Roulette", 0.1, 100000, 5, 50000, 500, runs=10**5, seed=0)
    assert (exact.sampled, past.sampled) == (False, True)
    assert (past.won, past.expected_balance) == (every_core.labels["Won"],
                                                 every_core.expected_balance)


def test_a_sampled_cell_counts_in_the_plans_time_and_moves_the_progress():
    g = SAMPLED_GRID
    both = maps.plan(g["base_unit"], g["balance"], g["table_max"], g["goals"], g["losses"], 1)
    exact = maps.plan(g["base_unit"], g["balance"], g["table_max"], g["goals"], g["losses"][:1], 1)
    assert both.seconds > exact.seconds
    steps = []
    _sampled_grid(step=steps.append, jobs=2)
    assert min(steps) > 0                    # the bar moves when the sampled cell ends
    assert sum(steps) == pytest.approx(both.total_work)
    # its cost is that of its runs' spins, which a first sample of a few counts
    spins = tessaro_odds.live_sampled("Roulette", 0.1, 100000, 5, 50000, 500, runs=10**5,
                                      seed=0).expected_spins
    assert max(both.sampling[1]) == pytest.approx(
        maps._odds.TABLE_SAMPLE_RUNS * spins * maps.SECONDS_A_SPIN, rel=0.25)


@pytest.mark.parametrize("base_unit,balance,goal,max_loss,table_max", [
    (0.1, 200, 100, 100, 500), (0.1, 200, 200, 200, 500), (0.5, 2000, 1000, 1000, 500),
    (0.1, 500, 250, 250, 500), (0.5, 1000, 500, 1000, 50), (0.1, 1000, 500, 1000, 500)])
def test_the_estimated_states_of_a_large_setting_are_within_a_tenth_of_the_states(
        base_unit, balance, goal, max_loss, table_max):
    solved = tessaro_odds.live("Roulette", base_unit, balance, goal, max_loss, table_max).states
    estimate = maps.estimated_states(base_unit, balance, goal, max_loss, table_max)
    assert abs(estimate - solved) <= 0.1 * solved


@pytest.mark.parametrize("base_unit,balance,goal,max_loss,table_max", [
    (0.125, 300, 30, 200, 1000),     # the cent roundings make a finer grid than the unit
    (0.01, 100, 10, 50, 3),          # the table maximum ends the streaks
    (1, 100.5, 10, 50.25, 1000),     # amounts of half a cent
    (0.5, 100, 10, 50, 500)])
def test_the_map_counts_the_states_that_the_solve_builds(base_unit, balance, goal, max_loss,
                                                         table_max):
    solved = tessaro_odds.live("Roulette", base_unit, balance, goal, max_loss, table_max).states
    assert maps.estimated_states(base_unit, balance, goal, max_loss, table_max) == solved


def test_a_cell_counted_past_the_budget_is_planned_as_sampled_not_solved():
    """The module refuses a setting counted a state past its budget before
    building any: the plan counts none of its states as solved."""
    just_past = tessaro_odds.live_states("Roulette", 0.01, 1000, 150, 740.56, 1000)
    assert tessaro_odds.LIVE_BUDGET == maps.LIVE_BUDGET < just_past
    assert maps.states_built(just_past) == 0.0
    assert maps.states_built(maps.LIVE_BUDGET) == maps.LIVE_BUDGET


def test_the_map_says_its_cells_states_and_time_before_the_first(monkeypatch, capsys, tmp_path):
    seen = []

    def solve(*setting, **options):
        seen.append(capsys.readouterr().out)   # what was printed before this cell
        return tessaro_odds.live(*setting)

    monkeypatch.setattr(maps, "solve", solve)
    assert cli.main(["map", "--balance", "100", "--jobs", "2", "--png",
                     str(tmp_path / "m.png")]) == 0
    said = seen[0].splitlines()
    total = round(sum(maps.estimated_states(0.5, 100, g, m, 500)
                      for g in maps.amounts(100, maps.GOAL_SHARES)
                      for m in maps.amounts(100, maps.LOSS_SHARES)))
    assert said[1].startswith(f"400 cells, about {total:,} states to solve on 2 threads: about ")


def test_the_map_counts_the_states_of_each_cell_once(monkeypatch, tmp_path):
    counted, count = [], maps.estimated_states

    def recorded(*setting):
        counted.append(setting)
        return count(*setting)

    monkeypatch.setattr(maps, "estimated_states", recorded)
    assert cli.main(["map", "--balance", "100", "--png", str(tmp_path / "m.png")]) == 0
    assert len(counted) == len(set(counted)) == 400


def test_a_map_past_the_time_bound_is_refused_without_yes(monkeypatch, capsys):
    def solve(*setting, **options):
        raise AssertionError("a refused map solved a cell")

    monkeypatch.setattr(maps, "solve", solve)
    monkeypatch.setattr(maps, "load", lambda: 0.0)
    monkeypatch.setattr(maps, "LONG_SECONDS", 60)     # the map takes minutes on one thread
    assert cli.main(["map", "--base-unit", "0.1", "--balance", "1000", "--jobs", "1"]) == 2
    err = capsys.readouterr().err.splitlines()
    assert len(err) == 1 and err[0].startswith("error: this map would take about ")
    assert "pass --yes" in err[0]


def test_ctrl_c_cancels_the_cells_not_started_with_one_line(monkeypatch, capsys, tmp_path):
    solved = []

    def solve(*setting, **options):
        solved.append(setting)
        return tessaro_odds.live(*setting)

    def interrupted(self):
        if solved:
            raise KeyboardInterrupt

    monkeypatch.setattr(maps, "solve", solve)
    monkeypatch.setattr(progress.Meter, "tick", interrupted)
    assert cli.main(["map", "--balance", "100", "--jobs", "1", "--png",
                     str(tmp_path / "m.png")]) == 130
    err = capsys.readouterr().err.splitlines()
    assert err == ["", "error: interrupted (Ctrl-C)"]     # after the ^C the terminal echoed
    assert len(solved) < 400 and not (tmp_path / "m.png").exists()


class _Clock:
    def __init__(self):
        self.t = 100.0

    def __call__(self):
        return self.t


def test_off_a_terminal_a_line_every_few_seconds_by_the_states():
    clock, out = _Clock(), io.StringIO()
    with progress.Meter(1000, 4, estimate=60, stream=out, every=5, now=clock) as meter:
        clock.t += 4.9
        meter.tick()                     # not yet: quiet under 5 seconds
        meter.advance(900)               # one cell of nearly all the states
        clock.t += 0.1
        meter.tick()
        meter.tick()                     # once a line, not once a call
        clock.t += 5
        meter.advance(100, cells=3)
        meter.tick()
    assert out.getvalue().splitlines() == [
        "solving: 1/4 cells, 90% of the states, 0:05 elapsed, about 0:01 left",
        "solving: 4/4 cells, 100% of the states, 0:10 elapsed, about 0:00 left"]


def test_the_time_left_follows_the_estimate_first_and_the_pace_later():
    clock = _Clock()
    with progress.Meter(1000, 10, estimate=100, stream=io.StringIO(), now=clock) as meter:
        clock.t += 20
        assert meter.left() == 80        # nothing solved: what the estimate has left
        meter.advance(10)                # 1%: the cells under way count nothing yet
        assert 80 < meter.left() < 200
        meter.advance(490)               # half: the pace alone
        assert meter.left() == pytest.approx(20)


def test_the_map_prints_its_progress_off_a_terminal(monkeypatch, capsys, tmp_path):
    monkeypatch.setattr(progress.Meter, "__init__", _every_call(progress.Meter.__init__))
    assert cli.main(["map", "--balance", "100", "--png", str(tmp_path / "m.png")]) == 0
    lines = [x for x in capsys.readouterr().out.splitlines() if x.startswith("solving: ")]
    assert lines and lines[-1].startswith("solving: 400/400 cells, 100% of the states, ")


def _every_call(init):
    def patched(self, *args, **kwargs):
        init(self, *args, **dict(kwargs, every=0))
    return patched


@pytest.mark.parametrize("change,label", [
    (-0.3, "-0.3"), (-0.04, "-0.04"), (0.25, "+0.2"), (-9.96, "-10"), (12.4, "+12"),
    (-3.26, "-3.3"), (0.001, "0"), (-250.5, "-250")])
def test_a_cell_shows_a_small_change_of_balance_as_more_than_0(change, label):
    assert maps.change_label(change) == label


def test_the_picture_writes_each_cells_change_and_marks_the_sampled_ones():
    from matplotlib.figure import Figure

    cells = [[maps.Cell(5, 10, 0.5, 99.7), maps.Cell(10, 10, 0.4, 125.0, sampled=True),
              maps.Cell(20, 10, None, None, "not solved")]]
    fig = Figure()
    maps.draw_map(fig, cells, balance=100, currency="USD")
    assert [t.get_text() for t in fig.axes[0].texts] == ["-0.3", "+25\nsampled", "-"]


def test_a_number_of_jobs_below_one_is_one_error_line(capsys):
    with pytest.raises(SystemExit) as stop:
        cli.main(["map", "--jobs", "0"])
    assert stop.value.code == 2
    assert capsys.readouterr().err.startswith("error: argument --jobs: must be 1 or more, not 0")


def _grid(balance=100):
    """A full map's cells: every change of balance from -48.5 to +21.5, some
    sampled, one not solved."""
    goals, losses = maps.amounts(balance, maps.GOAL_SHARES), maps.amounts(balance, maps.LOSS_SHARES)
    cells = [[maps.Cell(g, m, (i * len(goals) + j) / 400, balance - 48.5 + (i * 7 + j) % 71,
                        sampled=(i + j) % 9 == 0)
              for j, g in enumerate(goals)] for i, m in enumerate(losses)]
    cells[0][0] = maps.Cell(goals[0], losses[0], None, None, "not solved")
    return cells


def test_the_maps_labels_are_large_enough_to_read_and_stay_in_their_cells(monkeypatch, capsys,
                                                                          tmp_path):
    from matplotlib.backends.backend_agg import FigureCanvasAgg

    drawn = []
    monkeypatch.setattr(maps, "solve_grid", lambda *a, **k: _grid())
    monkeypatch.setattr(maps._chart, "save_png", lambda fig, path: drawn.append(fig) or path)
    maps.run_map("Roulette", 0.5, 100, 500, "USD", tmp_path / "map.png")
    (fig,) = drawn
    canvas = FigureCanvasAgg(fig)   # drawn as save_png draws it
    canvas.draw()
    renderer = canvas.get_renderer()
    ax = fig.axes[0]
    assert len(ax.texts) == 400
    for t in ax.texts:
        box = t.get_window_extent(renderer)
        (left, bottom), (right, top) = ax.transData.transform(
            [(t.get_position()[0] - 0.5, t.get_position()[1] - 0.5),
             (t.get_position()[0] + 0.5, t.get_position()[1] + 0.5)])
        lines = t.get_text().count("\n") + 1
        assert box.height / lines >= 12, (t.get_text(), box.height)   # digits some 9 px high
        assert left < box.x0 and box.x1 < right and bottom < box.y0 and box.y1 < top, (
            t.get_text(), box, (left, bottom, right, top))
