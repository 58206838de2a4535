"""A load that fails on what the host must provide: the import's own error
comes out unchanged (its type, its message and the "init Tessaro" entry of
its traceback) with one note that says what is missing and what provides it;
an error of any other cause gets no note."""
import importlib.util
import json
import os
import pathlib

import pytest

from support import ROOT, SERVICES, run_python

HOST_NOTE = "The host application provides Borvane, Quorlin and Vostrel, and none is on sys.path"
DISPLAY_NOTE = "An X display is needed, and DISPLAY names none"

CHILD = """
    import json, traceback
    try:
        import Tessaro
    except BaseException as e:
        print(json.dumps({"type": type(e).__name__, "message": str(e),
                          "notes": getattr(e, "__notes__", []),
                          "init": any(f.name == "init Tessaro" for f in traceback.extract_tb(e.__traceback__))}))
    else:
        print(json.dumps(None))
"""


@pytest.fixture
def shims(tmp_path):
    """A folder of stand-in modules, each from its source text."""
    def make(**sources):
        for name, source in sources.items():
            (tmp_path / f"{name}.py").write_text(source)
        return tmp_path
    return make


def load(paths, display):
    """The failed load of a fresh interpreter whose path holds the built
    modules and `paths` only, with DISPLAY set to `display` (None: unset)."""
    built = pathlib.Path(importlib.util.find_spec("Tessaro").origin).parent
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "DISPLAY")}
    env["PYTHONPATH"] = os.pathsep.join(map(str, [built, *paths]))
    if display is not None:
        env["DISPLAY"] = display
    result = run_python(CHILD, env=env, cwd=built)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout.strip().splitlines()[-1])


HOST_CASES = [
    # none of the host's modules
    ({}, "No module named 'Borvane'",
     HOST_NOTE),
    # a host folder that lacks one
    ({"Borvane": "", "Quorlin": ""}, "No module named 'Vostrel'",
     "The host application provides Borvane, Quorlin and Vostrel, and Vostrel is not on sys.path"),
    ({"Borvane": ""}, "No module named 'Vostrel'",
     "The host application provides Borvane, Quorlin and Vostrel, and Quorlin and Vostrel are not on sys.path"),
]


@pytest.mark.parametrize("sources, message, note", HOST_CASES)
def test_missing_host_module_keeps_its_error_and_says_what_provides_it(shims, sources, message, note):
    folder = shims(**sources)
    error = load([folder], ":0")
    assert error == {"type": "ModuleNotFoundError", "message": message, "notes": [note], "init": True}


@pytest.mark.parametrize("display, kind, message", [
    (None, "KeyError", "'DISPLAY'"),
    ("", "DisplayNameError", 'Bad display name ""'),
])
def test_no_display_keeps_the_dependencys_error_and_says_a_display_is_needed(display, kind, message):
    error = load([ROOT, SERVICES], display)
    assert error == {"type": kind, "message": message, "notes": [DISPLAY_NOTE], "init": True}


def test_a_display_error_a_dependency_raised_while_handling_another_gets_the_note(shims):
    # the DISPLAY lookup is the context of the error that ends the import,
    # which has no cause of its own
    error = load([shims(Borvane="try:\n    {}['DISPLAY']\nexcept KeyError:\n"
                                "    raise RuntimeError('no screen to open')")], None)
    assert error == {"type": "RuntimeError", "message": "no screen to open", "notes": [DISPLAY_NOTE],
                     "init": True}


@pytest.mark.parametrize("sources, display, kind, message", [
    # a host module that fails on a module of its own
    ({"Borvane": "import no_such_dependency"}, ":0", "ModuleNotFoundError",
     "No module named 'no_such_dependency'"),
    # a KeyError that is not about the display, with none set
    ({"Borvane": "{}['HOME']"}, None, "KeyError", "'HOME'"),
])
def test_other_load_errors_get_no_note(shims, sources, display, kind, message):
    error = load([shims(**sources)], display)
    assert error == {"type": kind, "message": message, "notes": [], "init": True}
