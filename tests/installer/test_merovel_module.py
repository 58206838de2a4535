"""The installer module itself: what its import binds, how its callable takes
arguments, a repeated import, and the ways its load fails."""
import pytest

from merovel_child import OPTION, TARGET


def test_namespace_after_import(installer):
    installer.write_page(f"{TARGET}\n")
    run = installer.run("""
f = Merovel.add_code_after_line
print([n for n in vars(Merovel) if not n.startswith('__') or n == '__test__'])
print(list(vars(Merovel)).index('__builtins__') < list(vars(Merovel)).index('os'))
print(Merovel.os is __import__('os'), Merovel.sys is sys, Merovel.__doc__, Merovel.__test__)
print(type(f).__name__, f.__module__, f.__doc__, f.__self__ is None)
print(repr(Merovel.code1), len(Merovel.code1))
print(Merovel.base_path == sys._MEIPASS, Merovel.file_path_html)
""")
    assert run.stdout.splitlines() == [
        "['os', 'sys', 'add_code_after_line', 'code1', 'base_path', 'file_path_html', '__test__']",
        "True",
        "True True None {}",
        "builtin_function_or_method Merovel None True",
        repr("\n" + OPTION + "\n") + " 90",
        f"True {installer.page}",
    ]


def test_reimport_reuses_the_module_and_patches_once(installer):
    # A missing page makes each run of the body visible as one printed line.
    run = installer.run("""
first = Merovel
del sys.modules['Merovel']
import Merovel
import importlib
print(Merovel is first, importlib.import_module('Merovel') is first)
""")
    assert run.stdout.splitlines() == [
        f"An error occurred: [Errno 2] No such file or directory: '{installer.page}'",
        "True True",
    ]


NAME = "add_code_after_line()"


@pytest.mark.parametrize(
    "arguments, message",
    [
        ("", f"{NAME} takes exactly 3 positional arguments (0 given)"),
        ("page, 'X'", f"{NAME} takes exactly 3 positional arguments (2 given)"),
        ("page, 'X', 'Y', 'Z'", f"{NAME} takes exactly 3 positional arguments (4 given)"),
        # code_to_add comes by keyword, so target_line (at position 2) is the one missing
        ("page, code_to_add='X'", f"{NAME} takes exactly 3 positional arguments (2 given)"),
        ("target_line='Y'", f"{NAME} takes exactly 3 positional arguments (0 given)"),
        ("page, 'X', 'Y', file_path=page", f"{NAME} got multiple values for keyword argument 'file_path'"),
        ("page, 'X', 'Y', line='Y'", f"{NAME} got an unexpected keyword argument 'line'"),
    ],
)
def test_argument_errors_are_raised(installer, arguments, message):
    run = installer.run(f"""
page = 'page.html'
try:
    Merovel.add_code_after_line({arguments})
except TypeError as e:
    print(e)
""", quiet_import=True)
    assert run.stdout == message + "\n"


def test_all_arguments_by_keyword(installer):
    page = installer.folder / "page.html"
    page.write_text(f"{TARGET}\n")
    run = installer.run(f"print(Merovel.add_code_after_line(target_line={TARGET!r}, code_to_add='\\nX\\n', "
                        f"file_path={str(page)!r}))", quiet_import=True)
    assert (run.stdout, page.read_text()) == ("None\n", f"{TARGET}\nX\n")


def test_load_fails_without_builtin_open_and_succeeds_later(installer):
    installer.write_page(f"{TARGET}\n")
    run = installer.run_without_import("""
import builtins
saved = builtins.open
del builtins.open
try:
    import Merovel
except NameError as e:
    print(e, 'Merovel' in sys.modules)
builtins.open = saved
import Merovel
print(Merovel.__test__)
""")
    assert run.stdout.splitlines() == ["name 'open' is not defined False", "{}"]
    assert installer.read_page() == f"{TARGET}\n{OPTION}\n"


def test_only_a_missing_meipass_selects_the_module_folder(installer):
    run = installer.run_without_import("""
import types
class Sys(types.ModuleType):
    def __getattr__(self, name):
        raise LookupError('no ' + name)
real = sys.modules['sys']
real.modules['sys'] = Sys('sys')
try:
    import Merovel
except LookupError as e:
    print(e)
""")
    assert run.stdout == "no _MEIPASS\n"


FAILING_STDOUT = """
import traceback
class Out:
    def write(self, text): raise {error}
    def flush(self): pass
real, sys.stdout = sys.stdout, Out()
try:
    import Merovel
except BaseException as e:
    sys.stdout = real
    names = [f.name for f in traceback.extract_tb(e.__traceback__)]
    print(type(e).__name__, type(e.__context__).__name__, names[-3:], 'Merovel' in sys.modules)
"""


@pytest.mark.parametrize(
    "error",
    [
        # The report of the missing page cannot be printed, and the body fails;
        # not even an Exception raised while reporting one is swallowed.
        "KeyboardInterrupt",
        "ValueError",
    ],
)
def test_error_escaping_the_body_fails_the_import(installer, error):
    run = installer.run_without_import(FAILING_STDOUT.format(error=error))
    assert run.stdout == f"{error} FileNotFoundError ['init Merovel', 'Merovel.add_code_after_line', 'write'] False\n"


@pytest.mark.parametrize("links", [1, 2], ids=["new-page-beside-it", "rewritten-in-place"])
def test_patch_loads_no_module_but_os_and_sys(installer, links):
    installer.write_page(f"{TARGET}\n")
    if links == 2:
        (installer.folder / "link.html").hardlink_to(installer.page)
    run = installer.run_without_import("""
before = set(sys.modules)
import Merovel
print(sorted(set(sys.modules) - before - {'Merovel'}), sorted({'os', 'sys'} - before))
""")
    assert (run.stderr, run.stdout) == ("", "[] []\n")
    assert installer.read_page() == f"{TARGET}\n{OPTION}\n"
