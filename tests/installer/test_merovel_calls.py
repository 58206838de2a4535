"""add_code_after_line called directly: what it turns away, what it reports,
and which errors it lets through."""
import sys

import pytest

from merovel_child import TARGET


def call_on(installer, page_text, call, prelude=""):
    """Runs `call` (an expression using `page`) in a child whose import found no
    page of its own; returns (stdout, the page afterwards)."""
    page = installer.folder / "page.html"
    page.write_text(page_text)
    run = installer.run(f"page = {str(page)!r}\n{prelude}\nprint(repr({call}))", quiet_import=True)
    assert (run.returncode, run.stderr) == (0, "")
    return run.stdout, page.read_text()


PAGE = f"a\n{TARGET}\nb\n"


@pytest.mark.parametrize(
    "code, printed",
    [
        ("5", "An error occurred: code_to_add must be str, not int\n"),
        ("b'<option>'", "An error occurred: code_to_add must be str, not bytes\n"),
        # A tuple would pass the check for an earlier copy if it reached it.
        ("('\\n',)", "An error occurred: code_to_add must be str, not tuple\n"),
        ("None", "An error occurred: code_to_add must be str, not NoneType\n"),
    ],
)
def test_code_that_is_not_a_str_leaves_the_page_whole(installer, code, printed):
    stdout, after = call_on(installer, PAGE, f"Merovel.add_code_after_line(page, {code}, {TARGET!r})")
    assert (stdout, after) == (printed + "None\n", PAGE)


def test_code_of_a_str_subclass_is_written(installer):
    stdout, after = call_on(installer, PAGE, f"Merovel.add_code_after_line(page, Code('\\nX\\n'), {TARGET!r})",
                            prelude="class Code(str): pass")
    assert (stdout, after) == ("None\n", f"a\n{TARGET}\nX\nb\n")


@pytest.mark.parametrize(
    "page_text, printed",
    [
        (PAGE, "An error occurred: 'in <string>' requires string as left operand, not int\n"),
        # With no line to test, nothing trips over the int before the report.
        ("", "Target line '5' not found in file. Code not added.\n"),
    ],
)
def test_target_that_is_not_a_str(installer, page_text, printed):
    stdout, after = call_on(installer, page_text, "Merovel.add_code_after_line(page, 'X', 5)")
    assert (stdout, after) == (printed + "None\n", page_text)


def test_empty_code_counts_as_already_there(installer):
    stdout, after = call_on(installer, PAGE, f"Merovel.add_code_after_line(page, '', {TARGET!r})")
    assert (stdout, after) == ("None\n", PAGE)


RAISING_PATH = """
class Path:
    def __init__(self, error): self.error = error
    def __fspath__(self): raise self.error
"""


@pytest.mark.parametrize("error, printed", [
    ("ValueError('no path')", "no path"),
    # An error without a text of its own is named by its type: the line
    # never ends at the colon.
    ("ValueError()", "ValueError"),
    ("MemoryError()", "MemoryError"),
    ("OSError()", "OSError"),
])
def test_exception_from_the_path_is_reported(installer, error, printed):
    stdout, _ = call_on(installer, PAGE, f"Merovel.add_code_after_line(Path({error}), 'X', 'Y')",
                        prelude=RAISING_PATH)
    assert stdout == f"An error occurred: {printed}\nNone\n"


@pytest.mark.parametrize("error, name", [("KeyboardInterrupt()", "KeyboardInterrupt"), ("SystemExit(3)", "SystemExit")])
def test_base_exceptions_pass_through(installer, error, name):
    catch = f"""
import traceback
try:
    Merovel.add_code_after_line(Path({error}), 'X', 'Y')
except BaseException as e:
    print(type(e).__name__, [f.name for f in traceback.extract_tb(e.__traceback__)][1:])
"""
    run = installer.run(RAISING_PATH + catch, quiet_import=True)
    assert run.stdout == f"{name} ['Merovel.add_code_after_line', '__fspath__']\n"


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="uses a /proc file that opens but takes no writes")
def test_page_without_room_for_its_new_version_is_reported(installer):
    # The child's own command line holds the target, so the read finds it;
    # its folder takes no new file, so the new page cannot be made there.
    run = installer.run(
        f"print(repr(Merovel.add_code_after_line('/proc/self/cmdline', 'X', {TARGET!r})))",
        quiet_import=True, args=[f"\n{TARGET}\n"],
    )
    assert run.stderr == ""
    assert run.stdout.startswith("An error occurred: [Errno 2] No such file or directory: '/proc/")
    assert run.stdout.endswith(".tmp'\nNone\n")


def test_open_replaced_before_load_by_a_swallowing_manager(installer):
    # The builtin open is taken at load; a manager that swallows the read's
    # error leaves no lines to work on, as in the same Python code.
    installer.write_page(PAGE)
    run = installer.run_without_import("""
import builtins
class Swallowing:
    def __init__(self, *args): pass
    def __enter__(self): return self
    def __exit__(self, *exc): return True
    def readlines(self): raise OSError('unreadable')
builtins.open = Swallowing
import Merovel
""")
    assert run.stdout == (
        "An error occurred: cannot access local variable 'lines' where it is not associated with a value\n")
