"""Helpers shared by the tests: running Python code in a fresh process that
imports the same built modules and the stand-in host (its package and its services) as this one."""
import os
import pathlib
import subprocess
import sys
import textwrap

import tessaro_odds

ROOT = pathlib.Path(__file__).resolve().parent.parent
SERVICES = ROOT / "host" / "services"


def child_env(extra_path=(), **overrides):
    """The environment of a child interpreter: this one's, with the folder
    that holds the built modules and the stand-in host on its path."""
    import importlib.util
    built = pathlib.Path(importlib.util.find_spec("Tessaro").origin).parent
    paths = [*map(str, extra_path), str(built), str(ROOT), str(SERVICES)]
    if os.environ.get("PYTHONPATH"):
        paths.append(os.environ["PYTHONPATH"])
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(paths))
    env.update(overrides)
    return env


def run_python(code, *, env=None, timeout=60, cwd=None):
    """Runs `code` in a new interpreter; returns the CompletedProcess."""
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        env=env or child_env(), capture_output=True, text=True, timeout=timeout, cwd=cwd,
    )


#: Under PYTHONMALLOC=malloc (the sanitizer pass) the interpreter counts no
#: memory blocks: sys.getallocatedblocks() is always 0 there.
BLOCKS_COUNTED = sys.getallocatedblocks() != 0


def allocated_growth(action, repeat=2000, warmup=200):
    """How many memory blocks the interpreter holds more after running
    `action` `repeat` times than before (after a warm-up run). A reference
    leaked per call shows as a growth of at least `repeat`. Only where the
    interpreter counts its blocks (see BLOCKS_COUNTED)."""
    assert BLOCKS_COUNTED, ("no block counts with this allocator: skip the test, or use "
                            "traced_growth")
    return _least_growth(action, repeat, warmup, sys.getallocatedblocks)


def traced_growth(action, repeat=2000, warmup=200):
    """The same growth, counted as the blocks that tracemalloc sees alive:
    tracemalloc wraps whatever allocator the interpreter uses, so this
    measure works under the sanitizers too."""
    import tracemalloc

    def alive():
        return len(tracemalloc.take_snapshot().traces)

    tracemalloc.start()
    try:
        return _least_growth(action, repeat, warmup, alive)
    finally:
        tracemalloc.stop()


def _least_growth(action, repeat, warmup, count):
    """The smaller growth of two windows of `repeat` runs after the warm-up.
    A leak grows in every window; a cache that is still settling (the
    interpreter's, or tracemalloc's own under a plain allocator) grows once."""
    import gc

    def window():
        gc.collect()
        before = count()
        for _ in range(repeat):
            action()
        gc.collect()
        return count() - before
    for _ in range(warmup):
        action()
    return min(window(), window())


def leak_measures():
    """Both measures, for a leak test to run with each: the block count
    (skipped where the interpreter counts no blocks) and tracemalloc's."""
    import pytest
    return [
        pytest.param(allocated_growth, id="blocks",
                     marks=pytest.mark.skipif(
                         not BLOCKS_COUNTED,
                         reason="block counts need the interpreter's own allocator")),
        pytest.param(traced_growth, id="traced"),
    ]


def raises(exception, call, *args, **kwargs):
    """An action that must raise `exception`, for leak loops over error paths."""
    def action():
        try:
            call(*args, **kwargs)
        except exception:
            return
        raise AssertionError(f"{call} did not raise {exception.__name__}")
    return action


def _click_groups(tables):
    """The rules table's tables as groups of consecutive names with the same
    points: (names, the points of the three sections, the other point)."""
    groups = []
    for name, points in tables.items():
        sections = {s: points[s] for s in ("tier", "orphelins", "voisins")}
        if groups and groups[-1][1:] == (sections, points["other"]):
            groups[-1] = ((*groups[-1][0], name), *groups[-1][1:])
        else:
            groups.append(((name,), sections, points["other"]))
    return groups


#: The click points of click_on_section on the reference screen, read from
#: the rules table: each group of tables, in the order they are tested, its
#: points of the three sections, and the point of any other section (None:
#: the call answers "error").
CLICK_GROUPS = _click_groups(tessaro_odds.rules()["tables"])


def click_point(table, section):
    """The reference point of `section` on `table`; None where the call answers
    "error"; KeyError for a table no group holds."""
    for tables, points, other in CLICK_GROUPS:
        if table in tables:
            return points.get(section, other)
    raise KeyError(table)
