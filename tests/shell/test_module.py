"""The strategy module as the interpreter and the host see it: its load, its
namespace, its callables and how they find names."""
import builtins
import sys
import types

import pytest

import Tessaro
from support import run_python

IMPORTED_NAMES = [
    "Borvane", "time", "datetime", "os", "Vostrel", "tk", "messagebox", "iio", "pyautogui", "json",
    "Button", "Controller", "Listener", "Image", "ImageTk", "np", "Quorlin", "re", "math", "random",
    "Decimal", "Counter", "threading", "simpledialog",
]
CALLABLES = [
    "fibo", "get_section_and_bet_amount", "click_on_section", "Tessaro_Strategy", "Tessaro_Simulator",
    "Tessaro_Percentage", "Tessaro_Optimal_Base_Unit",
]


def test_namespace_holds_the_imports_the_callables_and_test_dict_in_order():
    # in a fresh process: tests that rebind names here move them in the dict
    result = run_python("import Tessaro; print(*vars(Tessaro))")
    keys = result.stdout.split()
    assert [n for n in keys if not n.startswith("__")] == IMPORTED_NAMES + CALLABLES
    assert keys[-1] == "__test__" and Tessaro.__test__ == {}
    assert keys.index("__builtins__") < keys.index("Borvane")
    assert Tessaro.__builtins__ is builtins
    assert Tessaro.__doc__ is None


def test_imports_bind_what_the_statements_name():
    import datetime, tkinter, imageio.v3, numpy, pynput.mouse, PIL.Image
    assert Tessaro.datetime is datetime.datetime
    assert Tessaro.tk is tkinter
    assert Tessaro.iio is imageio.v3
    assert Tessaro.np is numpy
    assert Tessaro.Listener is pynput.mouse.Listener
    assert Tessaro.Image is PIL.Image


@pytest.mark.parametrize("name", CALLABLES)
def test_callables_are_builtin_functions_of_the_module(name):
    f = getattr(Tessaro, name)
    assert isinstance(f, types.BuiltinFunctionType)
    assert f.__module__ == "Tessaro"
    assert f.__doc__ is None
    assert f.__name__ == name


def test_second_import_returns_the_same_module_and_imports_nothing_again():
    seen = []

    class Spy:
        def find_spec(self, name, path=None, target=None):
            seen.append(name)
            return None

    spy = Spy()
    saved = sys.modules.pop("Tessaro")
    sys.meta_path.insert(0, spy)
    try:
        import Tessaro as again
    finally:
        sys.meta_path.remove(spy)
        sys.modules["Tessaro"] = saved
    assert again is Tessaro
    assert seen == ["Tessaro"]


def test_exec_of_another_module_object_is_refused():
    result = run_python("""
        import importlib.util
        spec = importlib.util.find_spec("Tessaro")
        first = importlib.util.module_from_spec(spec)
        second = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(first)
        spec.loader.exec_module(first)          # the same module: nothing runs again
        try:
            spec.loader.exec_module(second)
        except RuntimeError as error:
            print(error)
    """)
    assert result.stdout.strip() == (
        "Module 'Tessaro' has already been imported. Re-initialisation is not supported.")


EXEC_DEF_ON = """
    import ctypes, importlib.util, sys
    sys._MEIPASS = {folder!r}                   # the installer finds no page there
    import {name}
    api = ctypes.pythonapi
    api.PyModule_New.restype = ctypes.py_object
    api.PyModule_New.argtypes = [ctypes.c_char_p]
    api.PyModule_ExecDef.argtypes = [ctypes.py_object, ctypes.c_void_p]
    init = getattr(ctypes.PyDLL(importlib.util.find_spec({name!r}).origin), "PyInit_{name}")
    init.restype = ctypes.c_void_p
    target = {target}
    try:
        api.PyModule_ExecDef(target, init())
    except RuntimeError as error:
        print(error)
"""


@pytest.mark.parametrize("name", ["Tessaro", "Merovel"])
@pytest.mark.parametrize("target", [
    # a plain module object has no definition at all
    'api.PyModule_New(b"{name}")',
    # a module of another extension carries that extension's definition
    '__import__("math")',
])
def test_exec_on_a_module_the_create_step_did_not_make_is_refused(tmp_path, name, target):
    # In a child process: a crash there fails this test instead of the session.
    code = EXEC_DEF_ON.format(name=name, folder=str(tmp_path), target=target.format(name=name))
    result = run_python(code)
    assert (result.returncode, result.stdout.splitlines()[-1:]) == (
        0, [f"Module '{name}' has already been imported. Re-initialisation is not supported."])


def test_a_second_interpreter_is_refused_and_the_first_keeps_working():
    # 3.12 names its interpreters module _xxsubinterpreters, whose run_string
    # raises the failure; 3.13 names it _interpreters and returns it.
    result = run_python("""
        try:
            import _xxsubinterpreters as interpreters
            def create():
                return interpreters.create(isolated=False)
            run_string = interpreters.run_string
        except ModuleNotFoundError:
            import _interpreters as interpreters
            def create():
                return interpreters.create("legacy")
            def run_string(interp, code):
                failed = interpreters.run_string(interp, code)
                if failed is not None:
                    raise RuntimeError(failed.formatted)
        import Tessaro
        interp = create()
        try:
            run_string(interp, "import Tessaro")
        except Exception as error:
            print(type(error).__name__, error)
        print(Tessaro.fibo(10))
    """)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert "ImportError" in lines[0]
    assert ("Interpreter change detected - this module can only be loaded into one interpreter per process."
            in lines[0])
    assert lines[1] == "55"


@pytest.mark.parametrize("module, stand_in, error", [
    ("numpy", "None", "ModuleNotFoundError: import of numpy halted"),
    ("Vostrel", "None", "ModuleNotFoundError: import of Vostrel halted"),
    ("decimal", "types.ModuleType('decimal')", "ImportError: cannot import name Decimal\n"),
])
def test_a_failed_import_fails_the_load_and_a_later_import_runs_again(module, stand_in, error):
    result = run_python(f"""
        import sys, traceback, types
        real = sys.modules.get("{module}")
        sys.modules["{module}"] = {stand_in}
        try:
            import Tessaro
        except ImportError:
            traceback.print_exc()
        print("Tessaro" in sys.modules)
        if real is None:
            del sys.modules["{module}"]
        else:
            sys.modules["{module}"] = real
        import Tessaro
        print(Tessaro.fibo(12), list(vars(Tessaro))[-1])
    """)
    assert result.returncode == 0, result.stderr
    assert error in result.stderr
    assert "in init Tessaro" in result.stderr
    assert result.stdout.split() == ["False", "144", "__test__"]


S = "get_section_and_bet_amount"
SIM = "Tessaro_Simulator"
BINDING_CASES = [
    (S, (1,), {}, "get_section_and_bet_amount() takes at least 2 positional arguments (1 given)"),
    (S, (1, 2, 3, 4), {}, "get_section_and_bet_amount() takes at most 3 positional arguments (4 given)"),
    (S, (), {"base_unit": 1}, "get_section_and_bet_amount() takes at least 2 positional arguments (0 given)"),
    (S, (1,), {"counter": 1}, "get_section_and_bet_amount() takes at least 2 positional arguments (1 given)"),
    (S, (1, 2, 3, 4), {"counter": 1}, "get_section_and_bet_amount() takes at most 3 positional arguments (4 given)"),
    (S, (1, 2), {"result": 1}, "get_section_and_bet_amount() got multiple values for keyword argument 'result'"),
    (S, (1, 2), {"bogus": 1}, "get_section_and_bet_amount() got an unexpected keyword argument 'bogus'"),
    (SIM, (1, 2, 3), {}, "Tessaro_Simulator() takes exactly 4 positional arguments (3 given)"),
    (SIM, (1,), {"goal": 3}, "Tessaro_Simulator() takes exactly 4 positional arguments (1 given)"),
    (SIM, (1, 2, 3, 4), {"goal": 3}, "Tessaro_Simulator() got multiple values for keyword argument 'goal'"),
    (SIM, (1, 2, 3, 4), {"extra": 3}, "Tessaro_Simulator() got an unexpected keyword argument 'extra'"),
    (SIM, (1, 2, 3, 4, 5), {}, "Tessaro_Simulator() takes exactly 4 positional arguments (5 given)"),
    ("click_on_section", (), {}, "click_on_section() takes exactly 3 positional arguments (0 given)"),
    ("Tessaro_Strategy", (1,) * 10, {}, "Tessaro_Strategy() takes exactly 11 positional arguments (10 given)"),
    ("Tessaro_Percentage", (1,) * 5, {}, "Tessaro_Percentage() takes exactly 6 positional arguments (5 given)"),
    ("Tessaro_Optimal_Base_Unit", (1,) * 8, {},
     "Tessaro_Optimal_Base_Unit() takes exactly 7 positional arguments (8 given)"),
    ("Tessaro_Optimal_Base_Unit", (1,) * 6, {"casino": 1},
     "Tessaro_Optimal_Base_Unit() takes exactly 7 positional arguments (6 given)"),
    ("Tessaro_Optimal_Base_Unit", (1,) * 7, {"casino": 1},
     "Tessaro_Optimal_Base_Unit() got multiple values for keyword argument 'casino'"),
]


@pytest.mark.parametrize("name, args, kwargs, message", BINDING_CASES)
def test_binding_messages(name, args, kwargs, message):
    with pytest.raises(TypeError) as info:
        getattr(Tessaro, name)(*args, **kwargs)
    assert str(info.value) == message


def test_binding_reports_the_first_unknown_keyword_in_call_order():
    with pytest.raises(TypeError, match="unexpected keyword argument 'zeta'"):
        Tessaro.get_section_and_bet_amount(1, 2, zeta=1, counter=2, alpha=3)


def test_non_string_keywords_are_refused():
    import ctypes
    call = ctypes.pythonapi.PyObject_Call
    call.restype = ctypes.py_object
    call.argtypes = [ctypes.py_object, ctypes.py_object, ctypes.py_object]
    with pytest.raises(TypeError) as info:
        call(Tessaro.get_section_and_bet_amount, (1, 2), {5: 1})
    assert "keywords must be strings" in str(info.value)


def test_keywords_in_any_order_bind_by_name():
    assert Tessaro.get_section_and_bet_amount(counter=3, base_unit=0.1, result=24) == ("tier", 1.2)
    assert Tessaro.get_section_and_bet_amount(24, base_unit=1) == ("tier", 6)


@pytest.mark.parametrize("call", [lambda: Tessaro.fibo(n=3), lambda: Tessaro.fibo(), lambda: Tessaro.fibo(1, 2)])
def test_fibo_takes_exactly_one_positional_argument(call):
    with pytest.raises(TypeError):
        call()


def test_a_failure_inside_a_callable_names_it_in_the_traceback():
    import traceback
    with pytest.raises(TypeError) as info:
        Tessaro.fibo("3")
    names = [frame.name for frame in traceback.extract_tb(info.tb)]
    assert names[-1] == "Tessaro.fibo"


def test_names_are_looked_up_in_the_namespace_at_every_call(monkeypatch):
    monkeypatch.setattr(Tessaro, "fibo", lambda counter: 10)
    assert Tessaro.get_section_and_bet_amount(24, 1) == ("tier", 60)
    monkeypatch.delattr(Tessaro, "fibo")
    with pytest.raises(NameError, match="^name 'fibo' is not defined$"):
        Tessaro.get_section_and_bet_amount(24, 1)
    monkeypatch.setattr(builtins, "fibo", lambda counter: 2, raising=False)
    assert Tessaro.get_section_and_bet_amount(1, 1) == ("orphelins", 10)
