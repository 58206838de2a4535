"""The tree's layers, read from the C++ sources as text.

The engine (engine/) is what runs without the interpreter; capi/ is the
layer over the Python C API; bridge/ joins the two for both modules, turning
Python values into engine values; the strategy (strategy/) and the odds
(odds/) are peers above it. The arrows enforced, each an include that no
file may write:

- engine/ -> capi/, bridge/, strategy/, odds/, installer/
- capi/ -> engine/, bridge/, strategy/, odds/, installer/
- bridge/ -> strategy/, odds/, installer/
- odds/ -> strategy/, installer/
- strategy/ -> odds/, installer/
- bench/ and the test drivers (tests/**/*.cpp) -> anything but engine/
- strategy/shell/'s headers -> strategy/core/, strategy/analysis/,
  strategy/live/ (the module's internals, which every part includes,
  include no part)
- strategy/shell/'s sources -> those parts, but for the gate
  (strategy/analysis/gate.hpp)

Within engine/, bridge/, strategy/, odds/, bench/ and the drivers an include
names its file from the top of the tree, as the build's include path has it.
And what both modules share is written once: the int limit of native money
and the unsupported-table error in the bridge, the tests of the stock range
and round that open a native road in the gate.
"""
import os
import pathlib
import re

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
FOLDERS = ("engine", "capi", "bridge", "strategy", "odds", "installer", "bench", "tests")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
GATE = "strategy/analysis/gate.hpp"


def _sources():
    """Every C++ file of the tree's own folders, by its path from the top."""
    for folder in FOLDERS:
        for path in sorted((ROOT / folder).rglob("*")):
            if path.suffix in (".cpp", ".hpp", ".h") and "build" not in path.relative_to(ROOT).parts:
                yield path.relative_to(ROOT).as_posix()


def _includes(source):
    """(as written, the file it resolves to from the top) for each quoted
    include of `source` that names a file of the tree: beside the source
    first, then from the top, as the compiler looks."""
    for written in INCLUDE.findall((ROOT / source).read_text()):
        for base in (os.path.dirname(source), ""):
            target = os.path.normpath(os.path.join(base, written))
            if (ROOT / target).is_file():
                yield written, pathlib.PurePosixPath(target).as_posix()
                break


def _under(path, prefixes):
    return any(path.startswith(prefix + "/") for prefix in prefixes)


def _is_driver(source):
    return source.startswith("tests/") and source.endswith(".cpp")


ARROWS = [
    # (whose includes, the layers they may not reach)
    (lambda s: _under(s, ["engine"]), ["capi", "bridge", "strategy", "odds", "installer"]),
    (lambda s: _under(s, ["capi"]), ["engine", "bridge", "strategy", "odds", "installer"]),
    (lambda s: _under(s, ["bridge"]), ["strategy", "odds", "installer"]),
    (lambda s: _under(s, ["odds"]), ["strategy", "installer"]),
    (lambda s: _under(s, ["strategy"]), ["odds", "installer"]),
    (lambda s: _under(s, ["bench"]) or _is_driver(s), ["capi", "bridge", "strategy", "odds", "installer"]),
    (lambda s: _under(s, ["strategy/shell"]) and s.endswith(".hpp"),
     ["strategy/core", "strategy/analysis", "strategy/live"]),
]
ARROW_IDS = ["engine", "capi", "bridge", "odds", "strategy", "bench and drivers", "shell headers"]


def crossings(sources, forbidden):
    """The includes of `sources` that reach a layer of `forbidden`."""
    return [(s, written) for s in sources for written, target in _includes(s) if _under(target, forbidden)]


@pytest.mark.parametrize("whose, forbidden", ARROWS, ids=ARROW_IDS)
def test_no_include_crosses_a_forbidden_arrow(whose, forbidden):
    assert crossings([s for s in _sources() if whose(s)], forbidden) == []


def test_the_shell_reaches_the_parts_through_the_gate_alone():
    shell = [s for s in _sources() if _under(s, ["strategy/shell"])]
    found = [(s, written, target) for s in shell for written, target in _includes(s)
             if _under(target, ["strategy/core", "strategy/analysis", "strategy/live"]) and target != GATE]
    assert found == []


def test_includes_name_their_file_from_the_top():
    # A relative include would still resolve; it is the one that reads
    # differently from folder to folder.
    ours = [s for s in _sources() if _under(s, ["engine", "bridge", "strategy", "odds", "bench"]) or _is_driver(s)]
    found = [(s, written) for s in ours for written, target in _includes(s) if written != target]
    assert found == []


WRITTEN_ONCE = [
    # (what, the text that writes it, the one file it may be in)
    ("the int limit of native money", r"<<\s*36\b", "bridge/bridge.hpp"),
    ("the unsupported-table error", r'"unsupported table', "bridge/bridge.cpp"),
    ("the stock range test", r"PyRange_Type", "strategy/analysis/gate.cpp"),
    # a read of the load's answer, not the answer being set
    ("the stock round test", r"\bstock_round\b(?!\s*=[^=])", "strategy/analysis/gate.cpp"),
]


@pytest.mark.parametrize("what, pattern, home", WRITTEN_ONCE, ids=[case[0] for case in WRITTEN_ONCE])
def test_shared_decisions_are_written_once(what, pattern, home):
    found = sorted({s for s in _sources() if _under(s, ["engine", "bridge", "strategy", "odds"])
                    and re.search(pattern, (ROOT / s).read_text())})
    assert found == [home], what
