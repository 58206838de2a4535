"""The module body's patch of the host page, each case in a fresh process."""
import os
import stat

import pytest

from merovel_child import NOT_FOUND, OPTION, TARGET

PAGE_CASES = [
    pytest.param(
        f"<select>\n  <option>one</option>\n    {TARGET}\n  <option>two</option>\n</select>\n",
        f"<select>\n  <option>one</option>\n    {TARGET}\n{OPTION}\n  <option>two</option>\n</select>\n",
        "",
        id="third-of-five-lines",
    ),
    pytest.param(f"a\n{TARGET}", f"a\n{TARGET}\n{OPTION}\n", "", id="last-line-without-line-feed"),
    pytest.param(
        f"{TARGET}first\n{TARGET}second\n",
        f"{TARGET}first\n{OPTION}\n{TARGET}second\n",
        "",
        id="only-first-of-two-matches",
    ),
    pytest.param(
        f"<!-- host -->{TARGET}<!-- default -->\n",
        f"<!-- host -->{TARGET}<!-- default -->\n{OPTION}\n",
        "",
        id="match-inside-longer-line",
    ),
    pytest.param(f"a\r\n{TARGET}\r\nb\r\n", f"a\n{TARGET}\n{OPTION}\nb\n", "", id="crlf-page-written-back-with-lf"),
    pytest.param(f"a\n{TARGET.rstrip()}\nb\n", None, NOT_FOUND, id="option-without-final-blank"),
    pytest.param("", None, NOT_FOUND, id="empty-page"),
    pytest.param(f"a\n{TARGET}\n{OPTION}\nb\n", None, "", id="already-patched"),
]


@pytest.mark.parametrize("before, after, printed", PAGE_CASES)
def test_page_patch(installer, before, after, printed):
    installer.write_page(before)
    run = installer.run()
    assert (run.returncode, run.stderr, run.stdout) == (0, "", printed)
    assert installer.read_page() == (before if after is None else after)


def test_second_start_leaves_one_option(installer):
    installer.write_page(f"a\n{TARGET}\nb\n")
    first = installer.run()
    patched = installer.read_page()
    second = installer.run()
    assert (first.stdout, second.stdout, second.stderr) == ("", "", "")
    assert installer.read_page() == patched == f"a\n{TARGET}\n{OPTION}\nb\n"


def test_page_beside_the_module_when_not_frozen(own_folder):
    own_folder.write_page(f"{TARGET}\n")
    run = own_folder.run("print(Merovel.base_path, Merovel.file_path_html)", meipass=False,
                         module_dir=own_folder.folder)
    assert run.stdout == f"{own_folder.folder} {own_folder.page}\n"
    assert own_folder.read_page() == f"{TARGET}\n{OPTION}\n"


def state(path):
    """What a case may leave behind at the page's path, found without reading
    anything but a regular file."""
    if path.is_symlink():
        return "link", os.readlink(path), state(path.resolve())
    if path.is_dir():
        return "directory"
    if path.exists() and not path.is_file():
        return "special", path.stat().st_rdev, stat.S_IFMT(path.stat().st_mode)
    return path.read_bytes() if path.exists() else "missing"


@pytest.mark.parametrize(
    "prepare, message",
    [
        pytest.param(lambda page: None, "[Errno 2] No such file or directory: '{page}'", id="missing"),
        pytest.param(lambda page: page.mkdir(), "[Errno 21] Is a directory: '{page}'", id="directory"),
        pytest.param(
            lambda page: page.write_bytes(b"\xff" + TARGET.encode() + b"\n"),
            "'utf-8' codec can't decode byte 0xff in position 0: invalid start byte",
            id="undecodable",
        ),
        # Its read would wait for ever for a writer, the more so for one
        # that the installer itself held open.
        pytest.param(lambda page: os.mkfifo(page), "'{page}' is a FIFO, not a regular file", id="fifo"),
        # Its read would never end.
        pytest.param(lambda page: page.symlink_to("/dev/zero"), "'{page}' is a character device, not a regular file",
                     id="link-to-an-endless-device"),
    ],
)
def test_unreadable_page_is_reported(installer, prepare, message):
    prepare(installer.page)
    before = state(installer.page)
    run = installer.run(timeout=30, limit_memory=True)
    assert (run.returncode, run.stderr) == (0, "")  # the import succeeds, and the file was closed
    assert run.stdout == "An error occurred: " + message.format(page=installer.page) + "\n"
    assert state(installer.page) == before
    assert installer.leftovers() == []


def test_unwritable_page_is_reported_and_kept(unwritable_page):
    before = unwritable_page.read_page()
    run = unwritable_page.run()
    assert (run.returncode, run.stderr) == (0, "")
    assert run.stdout.startswith("An error occurred: [Errno ")
    assert str(unwritable_page.page) in run.stdout
    assert unwritable_page.read_page() == before
