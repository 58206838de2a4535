"""The page is never cut: a failed write leaves it exactly as it was, the new
page replaces the old one whole (through a symbolic link, keeping its mode),
and installers started together patch it one after the other."""
import os
import shutil
import subprocess

import pytest

from merovel_child import OPTION, TARGET, Installer

PAGE = f"<select>\n  {TARGET}\n  <option>two</option>\n</select>\n"
PATCHED = f"<select>\n  {TARGET}\n{OPTION}\n  <option>two</option>\n</select>\n"


def add(installer, page, code, env=None, before=""):
    """add_code_after_line on `page` with `code` (a Python expression), in a
    child whose import found no page of its own."""
    return installer.run(f"{before}\nMerovel.add_code_after_line({str(page)!r}, {code}, {TARGET!r})",
                         quiet_import=True, env=env)


def folder_of(page):
    return sorted(p.name for p in page.parent.iterdir())


@pytest.mark.parametrize("code, env, message", [
    pytest.param("'\\n\\udcff\\n'", None,
                 "'utf-8' codec can't encode character '\\udcff' in position 1: surrogates not allowed",
                 id="lone-surrogate"),
    pytest.param("'\\n<option>Tessaro \\u00e9</option>\\n'", {"PYTHONUTF8": "0", "LC_ALL": "C"},
                 "'ascii' codec can't encode character '\\xe9' in position 17: ordinal not in range(128)",
                 id="non-ascii-under-an-ascii-locale"),
])
def test_unencodable_code_leaves_the_page_as_it_was(installer, code, env, message):
    page = installer.folder / "page.html"
    page.write_text(PAGE)
    run = add(installer, page, code, env)
    assert (run.returncode, run.stderr, run.stdout) == (0, "", f"An error occurred: {message}\n")
    assert page.read_text() == PAGE
    assert folder_of(page) == ["page.html"]


@pytest.fixture
def small_disk(tmp_path):
    """A file system of 12 KiB (three pages of memory), as root."""
    folder = tmp_path / "small"
    folder.mkdir()
    if os.geteuid() != 0 or shutil.which("mount") is None:
        pytest.skip("mounting a small file system needs root")
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=12k", "tmpfs", str(folder)],
                             capture_output=True)
    if mounted.returncode != 0:
        pytest.skip(f"cannot mount a tmpfs here: {mounted.stderr.decode().strip()}")
    try:
        yield Installer(folder)
    finally:
        subprocess.run(["umount", str(folder)], check=True)


def test_full_disk_leaves_the_page_as_it_was(small_disk):
    # The page takes two of the three pages of the disk: its new version cannot fit.
    page = "x" * 3000 + "\n" + PAGE + "y" * 3000 + "\n"
    small_disk.write_page(page)
    run = small_disk.run()
    assert (run.returncode, run.stderr) == (0, "")
    assert run.stdout == "An error occurred: [Errno 28] No space left on device\n"
    assert small_disk.read_page() == page
    assert small_disk.leftovers() == []


def test_page_fits_when_there_is_room(small_disk):
    small_disk.write_page(PAGE)
    run = small_disk.run()
    assert (run.stdout, small_disk.read_page(), small_disk.leftovers()) == ("", PATCHED, [])


def fill(folder):
    """Takes every free page of the small disk with a file of its own."""
    with open(folder / "filler", "wb", buffering=0) as f:
        try:
            while True:
                f.write(b"f" * 4096)
        except OSError:
            pass


@pytest.mark.parametrize("size, printed", [
    # The new text still fits in the page's last block: rewritten in place
    # it needs no room that the full disk lacks.
    pytest.param(6000, "", id="fits-in-the-page's-own-blocks"),
    # It needs one block more: the page gets its old text back.
    pytest.param(8150, "An error occurred: [Errno 28] No space left on device\n", id="needs-one-more-block"),
])
def test_full_disk_when_the_page_is_rewritten_in_place(small_disk, size, printed):
    # A second link to the page: a renamed new page would leave it behind.
    filler = "x" * (size - len(PAGE) - 1) + "\n"
    page = filler + PAGE
    small_disk.write_page(page)
    os.link(small_disk.page, small_disk.folder / "link.html")
    fill(small_disk.folder)
    run = small_disk.run()
    assert (run.returncode, run.stderr, run.stdout) == (0, "", printed)
    expected = page if printed else filler + PATCHED
    assert small_disk.read_page() == (small_disk.folder / "link.html").read_text() == expected
    assert small_disk.page.stat().st_nlink == 2
    assert small_disk.leftovers() == ["filler", "link.html"]


def test_through_a_link_the_target_is_replaced_and_keeps_its_mode(installer, tmp_path):
    real = tmp_path.parent / f"{tmp_path.name}-elsewhere" / "index.html"
    real.parent.mkdir()
    real.write_text(PAGE)
    real.chmod(0o640)
    installer.page.symlink_to(os.path.relpath(real, installer.folder))
    run = installer.run()
    assert (run.stdout, run.stderr) == ("", "")
    assert installer.page.is_symlink() and installer.page.resolve() == real
    assert (real.read_text(), oct(real.stat().st_mode & 0o7777)) == (PATCHED, "0o640")
    assert installer.leftovers() == [] and sorted(p.name for p in real.parent.iterdir()) == ["index.html"]


@pytest.mark.parametrize("mode", [0o600, 0o664, 0o755])
def test_page_keeps_its_mode(installer, mode):
    installer.write_page(PAGE)
    installer.page.chmod(mode)
    run = installer.run()
    assert (run.stdout, installer.read_page()) == ("", PATCHED)
    assert installer.page.stat().st_mode & 0o7777 == mode


@pytest.mark.parametrize("error, printed", [
    ("OSError(5, 'Input/output error')", "An error occurred: [Errno 5] Input/output error\n"),
    ("KeyboardInterrupt()", "interrupted\n"),
])
@pytest.mark.parametrize("links", [
    pytest.param(1, id="new-page-beside-it"),
    pytest.param(2, id="rewritten-in-place"),
])
def test_failure_after_the_write_keeps_the_page_and_removes_the_new_one(installer, error, printed, links):
    page = installer.folder / "page.html"
    before = PAGE.replace("\n", "\r\n").encode()  # read as line feeds, kept as they were on disk
    page.write_bytes(before)
    if links == 2:
        os.link(page, installer.folder / "link.html")
    # Only the sync of the new page fails; the one that puts the old text back works.
    run = add(installer, page, "'\\nX\\n'", before=f"""
import os
synced = []
def fsync(fd):
    synced.append(fd)
    if len(synced) == 1:
        raise {error}
os.fsync = fsync
sys.excepthook = lambda *exc: print('interrupted')
""")
    assert (run.stdout, run.stderr) == (printed, "")
    assert page.read_bytes() == before
    assert folder_of(page) == ["link.html", "page.html"][2 - links:]
    assert page.stat().st_nlink == links


def test_old_text_that_cannot_be_put_back_is_reported(installer):
    page = installer.folder / "page.html"
    page.write_text(PAGE)
    os.link(page, installer.folder / "link.html")
    # The sync of the new text fails, and so does every write of the old one.
    run = add(installer, page, "'\\nX\\n'", before="""
import os
def fail(*args):
    raise OSError(5, 'Input/output error')
os.fsync = os.write = fail
""")
    assert (run.stderr, run.stdout) == ("", "An error occurred: [Errno 5] Input/output error; "
                                            "putting the old page back failed too: [Errno 5] Input/output error\n")


ZEROS = ".index.html." + "00" * 8 + ".tmp"  # the name drawn from eight zero bytes


def made_beforehand(names, answers):
    """A child's start: the files `names` (a Python expression) made beside
    the page, and with `answers`, os.urandom answering from that list (its
    last answer again and again) and counting its draws."""
    script = f"""
import os
for name in {names}:
    with open(os.path.join(sys._MEIPASS, name), 'w') as f:
        f.write('taken')
draws = []
"""
    if answers:
        script += f"""
def urandom(n):
    draws.append(n)
    return {answers}[min(len(draws), {len(answers)}) - 1] * n
os.urandom = urandom
"""
    return script


@pytest.mark.parametrize("names, answers, draws, printed", [
    # Names of the process id and a count can all be made by another user.
    pytest.param("[f'.index.html.{os.getpid()}.{n}.tmp' for n in range(100)]", None, 0, "", id="pid-and-count"),
    pytest.param(f"[{ZEROS!r}]", [b"\0", b"\1"], 2, "", id="a-name-in-use-is-drawn-again"),
    pytest.param(f"[{ZEROS!r}]", [b"\0"], 100, "An error occurred: [Errno 17] File exists: '{folder}/" + ZEROS + "'\n",
                 id="every-name-drawn-in-use"),
])
def test_names_made_beforehand_do_not_stop_the_patch(installer, names, answers, draws, printed):
    installer.write_page(PAGE)
    run = installer.run_without_import(made_beforehand(names, answers) + "import Merovel\nprint(len(draws))")
    assert (run.stderr, run.stdout) == ("", printed.format(folder=installer.folder) + f"{draws}\n")
    assert installer.read_page() == (PAGE if printed else PATCHED)
    left = installer.leftovers()
    assert left and all((installer.folder / name).read_text() == "taken" for name in left)


def large_page(lines=120_000):
    """About 9 MB of options with the target in the middle."""
    filler = [f"        <option value=\"s{i}\">strategy {i} of the host's long list</option>\n"
              for i in range(lines)]
    half = lines // 2
    before = "".join(filler[:half]) + f"        {TARGET}\n"
    after = "".join(filler[half:])
    return before + after, before + OPTION + "\n" + after


@pytest.mark.slow
def test_concurrent_installers_leave_one_whole_page_with_one_option(tmp_path):
    page, patched = large_page()
    for pair in range(40):
        installer = Installer(tmp_path / f"pair{pair}")
        installer.folder.mkdir()
        installer.write_page(page)
        children = []
        for _ in range(2):
            command, env = installer.command("import Merovel")
            children.append(subprocess.Popen(command, env=env, cwd=installer.folder, stdout=subprocess.PIPE,
                                             stderr=subprocess.PIPE, text=True))
        outputs = [child.communicate(timeout=120) for child in children]
        assert outputs == [("", "")] * 2, f"pair {pair}"
        text = installer.read_page()
        assert text.count("Tessaro") == 2 and text == patched, f"pair {pair}"
        assert installer.leftovers() == []
