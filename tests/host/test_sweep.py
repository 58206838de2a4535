"""`sweep`: one row a setting of a grid file, each the single `odds` answer,
written to CSV or Parquet, resumed where an output stopped, and solved on
local threads or on a Dask cluster of worker processes."""

import csv
import importlib.util

import pytest

from host import cli
from host.odds import maps, sweep
from host.show import progress

tessaro_odds = pytest.importorskip("tessaro_odds")

HEADER = "table,base_unit,balance,goal,max_loss,table_max"
SETTINGS = [("Roulette", 0.5, 100, 10, 50, 500), ("Roulette", 1, 100, 20, 50, 500),
            ("Instant Roulette", 0.5, 200, 50, 100, 500), ("Roulette", 0.1, 50, 25, 50, 20),
            ("Roulette", 0.5, 100, 10, 100, 500)]
OUTPUTS = ["out.csv", pytest.param("out.parquet", marks=pytest.mark.skipif(
    not importlib.util.find_spec("pyarrow"), reason="no pyarrow"))]


def _grid(path, settings):
    path.write_text("\n".join([HEADER] + [",".join(map(str, s)) for s in settings]) + "\n")
    return path


def _exact(setting):
    odds = tessaro_odds.live(*setting)
    return dict(answer="exact", won=odds.labels["Won"], lost=odds.labels["Lost"],
                table_limit=odds.labels["Table Limit"], tied=odds.labels["Tied"],
                expected_spins=odds.expected_spins, expected_balance=odds.expected_balance,
                states=odds.states)


def _read(path):
    rows = sweep.read_rows(path)
    return [({k: r[k] for k in sweep.FIELDS},
             {k: r[k] if k == "answer" else float(r[k]) for k in _exact(SETTINGS[0])})
            for r in rows]


def _setting_of(row):
    return tuple(row[f] if f == "table" else float(row[f]) for f in sweep.FIELDS)


@pytest.mark.parametrize("out", OUTPUTS)
@pytest.mark.parametrize("jobs", ["1", "3"])
def test_each_row_is_the_single_answer_of_its_setting_in_the_grids_order(tmp_path, out, jobs):
    grid = _grid(tmp_path / "grid.csv", SETTINGS)
    assert cli.main(["sweep", str(grid), "--out", str(tmp_path / out), "--jobs", jobs]) == 0
    rows = _read(tmp_path / out)
    assert [_setting_of(given) for given, _ in rows] == \
        [tuple(float(x) if i else x for i, x in enumerate(s)) for s in SETTINGS]
    for (given, answer), setting in zip(rows, SETTINGS):
        assert answer == _exact(setting), given


@pytest.mark.parametrize("out", OUTPUTS)
def test_a_sweep_resumes_with_the_settings_its_output_lacks(monkeypatch, tmp_path, out):
    out = tmp_path / out
    assert cli.main(["sweep", str(_grid(tmp_path / "a.csv", SETTINGS[:3])), "--out",
                     str(out)]) == 0
    solved = []

    def solve(*setting, **options):
        solved.append(setting)
        return tessaro_odds.live(*setting)

    monkeypatch.setattr(maps, "solve", solve)
    assert cli.main(["sweep", str(_grid(tmp_path / "b.csv", SETTINGS)), "--out",
                     str(out)]) == 0
    assert sorted(solved) == sorted(SETTINGS[3:])
    rows = _read(out)
    assert len(rows) == len(SETTINGS)
    for (given, answer), setting in zip(rows, SETTINGS):
        assert answer == _exact(setting), given


def test_an_interrupted_sweep_keeps_the_rows_it_finished(monkeypatch, tmp_path):
    def solve(*setting, **options):
        if setting == SETTINGS[2]:
            raise KeyboardInterrupt
        return tessaro_odds.live(*setting)

    monkeypatch.setattr(maps, "solve", solve)
    out = tmp_path / "out.csv"
    grid = _grid(tmp_path / "grid.csv", SETTINGS)
    assert cli.main(["sweep", str(grid), "--out", str(out), "--jobs", "1"]) == 130
    assert [_setting_of(g) for g, _ in _read(out)] == [_setting_of(dict(zip(sweep.FIELDS, s)))
                                                      for s in SETTINGS[:2]]
    monkeypatch.undo()
    assert cli.main(["sweep", str(grid), "--out", str(out)]) == 0
    with open(out, newline="") as f:
        assert [r[0] for r in csv.reader(f)].count("table") == 1   # one header
    assert [a for _, a in _read(out)] == [_exact(s) for s in SETTINGS]


def test_an_output_with_its_header_alone_keeps_one_header(tmp_path):
    out = tmp_path / "out.csv"
    out.write_text(",".join(sweep.COLUMNS) + "\n")
    grid = _grid(tmp_path / "grid.csv", SETTINGS[:2])
    assert cli.main(["sweep", str(grid), "--out", str(out)]) == 0
    assert out.read_text().count("table,") == 1
    assert [a for _, a in _read(out)] == [_exact(s) for s in SETTINGS[:2]]


def test_a_dask_scheduler_that_does_not_answer_is_one_error_line(monkeypatch, tmp_path, capsys):
    pytest.importorskip("distributed")
    monkeypatch.setattr(sweep, "CONNECT_TIMEOUT", "1s")
    grid = _grid(tmp_path / "grid.csv", SETTINGS[:1])
    assert cli.main(["sweep", str(grid), "--out", str(tmp_path / "o.csv"), "--dask",
                     "tcp://127.0.0.1:9"]) == 2
    err = capsys.readouterr().err.splitlines()
    assert len(err) == 1 and err[0].startswith("error: no Dask scheduler answers at "
                                               "tcp://127.0.0.1:9 (")


@pytest.fixture(scope="module")
def cluster():
    """A Dask cluster of two worker processes, for the module's tests."""
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as local:
        yield local


def test_a_dask_cluster_of_worker_processes_gives_the_same_rows(tmp_path, cluster):
    grid = _grid(tmp_path / "grid.csv", SETTINGS)
    assert len(cluster.scheduler_info["workers"]) == 2
    assert cli.main(["sweep", str(grid), "--out", str(tmp_path / "dask.csv"), "--dask",
                     cluster.scheduler_address]) == 0
    assert cli.main(["sweep", str(grid), "--out", str(tmp_path / "local.csv")]) == 0
    assert _read(tmp_path / "dask.csv") == _read(tmp_path / "local.csv")


def test_a_setting_the_cluster_fails_is_one_error_line(monkeypatch, tmp_path, capsys, cluster):
    def fails(setting):      # sent by value: as a worker without the host would fail
        raise ModuleNotFoundError("No module named 'host'")

    monkeypatch.setattr(sweep, "solve_row", fails)
    grid = _grid(tmp_path / "grid.csv", SETTINGS[:2])
    assert cli.main(["sweep", str(grid), "--out", str(tmp_path / "o.csv"), "--dask",
                     cluster.scheduler_address]) == 2
    err = capsys.readouterr().err.splitlines()
    assert err == [f"error: the Dask cluster at {cluster.scheduler_address} failed "
                   "(ModuleNotFoundError: No module named 'host'); its workers need this "
                   "interpreter's modules and the repository on their path"]


@pytest.mark.parametrize("grid,out,error", [
    (f"{HEADER}\nRoulette,0.5,100,10,50,500\n", "x.txt", "--out {out} must end in .csv or "
     ".parquet"),
    ("table,base_unit,balance,goal\nRoulette,0.5,100,10\n", "o.csv", "the grid {grid} needs "
     "the columns table, base_unit, balance, goal, max_loss, table_max and one row a setting; "
     "it has no 'max_loss'"),
    (f"{HEADER}\n", "o.csv", "the grid {grid} needs the columns table, base_unit, balance, "
     "goal, max_loss, table_max and one row a setting"),
    (f"{HEADER}\nRoulette,0.5,100,10,50,500\nRoulette,0.5,abc,10,50,500\n", "o.csv",
     "the grid {grid} line 3, balance: not a number: 'abc'"),
    (f"{HEADER}\nNo Such Table,0.5,100,10,50,500\n", "o.csv", "the grid {grid} line 2, table: "
     "unknown table: 'No Such Table'"),
    (f"{HEADER}\nRoulette,0.5,100,10,500,500\n", "o.csv", "the grid {grid} line 2: --max-loss "
     "must be at most the balance (100), not 500"),
])
def test_a_grid_or_output_the_sweep_cannot_use_is_one_error_line(tmp_path, capsys, grid, out,
                                                                 error):
    (tmp_path / "g.csv").write_text(grid)
    code = cli.main(["sweep", str(tmp_path / "g.csv"), "--out", str(tmp_path / out)])
    err = capsys.readouterr().err.splitlines()
    assert code == 2 and len(err) == 1
    assert err[0].startswith("error: " + error.format(grid=tmp_path / "g.csv",
                                                       out=tmp_path / out))
    assert not (tmp_path / out).exists()


def test_an_output_that_holds_other_rows_is_refused(tmp_path, capsys):
    grid = _grid(tmp_path / "grid.csv", SETTINGS[:1])
    other = tmp_path / "other.csv"
    other.write_text("name,score\nann,3\n")
    assert cli.main(["sweep", str(grid), "--out", str(other)]) == 2
    assert capsys.readouterr().err == (f"error: --out {other} holds no sweep rows (no column "
                                       f"'table'); name a new file\n")
    assert other.read_text() == "name,score\nann,3\n"


#: Past the exact budget, with runs of some 25 spins: its 10^5 sampled runs
#: take a few milliseconds.
PAST_BUDGET = ("Roulette", 0.1, 100000, 5, 50000, 500)


@pytest.mark.parametrize("jobs", ["1", "3"])
def test_a_sweep_samples_on_its_own_jobs_threads_and_gets_the_same_rows(monkeypatch, tmp_path,
                                                                        jobs):
    threads, sampled = [], tessaro_odds.live_sampled

    def recorded(*setting, **options):
        if options.get("runs") == 10**5:      # the row's own sample, not the one timing it
            threads.append(options.get("threads"))
        return sampled(*setting, **options)

    monkeypatch.setattr(tessaro_odds, "live_sampled", recorded)
    out = tmp_path / "out.csv"
    grid = _grid(tmp_path / "grid.csv", [SETTINGS[0], PAST_BUDGET])
    assert cli.main(["sweep", str(grid), "--out", str(out), "--jobs", jobs]) == 0
    assert threads == [1]       # the sweep's --jobs threads are all the cores it takes
    row = sweep.read_rows(out)[1]
    every_core = sampled(*PAST_BUDGET, runs=10**5, seed=0)
    assert (row["answer"], int(row["runs"])) == ("sampled", every_core.runs)
    assert float(row["won"]) == every_core.labels["Won"]
    assert float(row["expected_balance"]) == every_core.expected_balance


def test_a_sampled_setting_moves_the_sweeps_progress(monkeypatch, tmp_path):
    meters = []

    class Recorded(progress.Meter):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, **kwargs)
            self.steps = []
            meters.append(self)

        def advance(self, states, cells=1):
            self.steps.append(states)
            super().advance(states, cells)

    monkeypatch.setattr(progress, "Meter", Recorded)
    grid = _grid(tmp_path / "grid.csv", [SETTINGS[0], PAST_BUDGET])
    assert cli.main(["sweep", str(grid), "--out", str(tmp_path / "out.csv"), "--jobs", "2"]) == 0
    (meter,) = meters
    assert meter.steps[1] > 0           # the sampled row's time counts, as the exact one's
    assert sum(meter.steps) == pytest.approx(meter.total, abs=1)
