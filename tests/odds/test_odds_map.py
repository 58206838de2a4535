"""The host's grid of exact odds and its pictures: each cell is the odds of
its own goal and loss limit, a setting the module refuses stays a cell with
its reason, the best goal of a loss limit is the first with the highest
chance, and both pictures are written."""
from host.odds import maps as odds_map


def test_each_cell_is_the_odds_of_its_own_setting(odds):
    goals, losses = [5, 10, 20], [10, 30]
    steps = []
    cells = odds_map.solve_grid("Roulette", 1, 100, 1000, goals, losses, lambda states: steps.append(states))
    assert len(steps) == 6 and all(s > 0 for s in steps) and [len(row) for row in cells] == [3, 3]
    for i, max_loss in enumerate(losses):
        for j, goal in enumerate(goals):
            exact = odds.live("Roulette", 1, 100, goal, max_loss, 1000)
            assert (cells[i][j].goal, cells[i][j].max_loss) == (goal, max_loss)
            assert (cells[i][j].won, cells[i][j].expected_balance) == (exact.labels["Won"], exact.expected_balance)


def test_a_refused_setting_is_a_cell_with_its_reason():
    [[cell]] = odds_map.solve_grid("Roulette", 0, 100, 1000, [10], [50])   # a base unit of 0 never ends
    assert cell.won is None and "70 times in a row" in cell.note
    assert "not solved" in odds_map.best_lines([[cell]], "EUR")[1]


def test_the_best_goal_is_the_first_with_the_highest_chance():
    row = [odds_map.Cell(g, 50, w, 99.0) for g, w in [(5, 0.5), (10, 0.7), (20, 0.7), (30, None)]]
    assert odds_map.best_lines([row], "EUR")[1].split()[:3] == ["50.00", "10.00", "70.00%"]


def test_both_pictures_are_written(odds, tmp_path):
    heat = odds_map.run_map("Roulette", 1, 100, 1000, "EUR", tmp_path / "map.png")
    result = odds.live("Roulette", 1, 100, 20, 50, 1000)
    bars = odds_map.final_balances_png(result, tmp_path / "final.png", initial=100, goal=20, max_loss=50,
                                       currency="EUR")
    for picture in (heat, bars):
        assert picture.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
