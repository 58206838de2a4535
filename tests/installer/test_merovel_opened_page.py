"""The new page replaces only the file that was opened, locked and read, and
what another program writes to the page meanwhile is never lost. Another
program's moves are made deterministic by hooks on the os functions the
installer looks up at every call."""
import os

import pytest

from merovel_child import OPTION, TARGET

PAGE = f"<select>\n  {TARGET}\n  <option>two</option>\n</select>\n"
PATCHED = f"<select>\n  {TARGET}\n{OPTION}\n  <option>two</option>\n</select>\n"
APPENDED = "<!-- appended by another program -->\n"

HOOKS = """
import os
def hook(name, action, every=False):
    real = getattr(os, name)
    calls = []
    def hooked(*args):
        calls.append(args)
        if every or len(calls) == 1:
            action()
        return real(*args)
    setattr(os, name, hooked)
"""


def with_hook(installer, name, action, every=False):
    """Imports the installer with `action` (Python source of a function
    body) run before the first call of os.<name>, or before each."""
    script = HOOKS + f"def action():\n    {action}\nhook({name!r}, action, every={every})\nimport Merovel\n"
    return installer.run_without_import(script)


def append(page):
    """An action that appends a line as an editor would: no lock taken."""
    return f"with open({str(page)!r}, 'a') as f: f.write({APPENDED!r})"


def names(folder):
    return sorted(p.name for p in folder.iterdir())


@pytest.fixture
def elsewhere(tmp_path):
    """Two folders beside the page's: one holding the page the link names,
    one holding another user's file."""
    pages = tmp_path.parent / f"{tmp_path.name}-pages"
    other = tmp_path.parent / f"{tmp_path.name}-other"
    pages.mkdir()
    other.mkdir()
    return pages, other


@pytest.mark.parametrize("moment", [
    pytest.param("close", id="after-the-read"),
    pytest.param("fsync", id="while-the-new-page-is-synced"),
])
def test_a_link_repointed_meanwhile_leaves_the_file_it_now_names_alone(installer, elsewhere, moment):
    pages, other = elsewhere
    page, conf = pages / "a.html", other / "b.conf"
    page.write_text(PAGE)
    conf.write_text("secret = 1\n")
    installer.page.symlink_to(page)
    before = conf.read_bytes(), conf.stat().st_ino
    link = str(installer.page)
    run = with_hook(installer, moment,
                    f"os.symlink({str(conf)!r}, {link + '.new'!r}); os.replace({link + '.new'!r}, {link!r})")
    assert (run.returncode, run.stderr, run.stdout) == (0, "", "")
    assert (conf.read_bytes(), conf.stat().st_ino) == before
    assert page.read_text() == PATCHED
    assert (names(pages), names(other), installer.leftovers()) == (["a.html"], ["b.conf"], [])


@pytest.mark.parametrize("links, moment", [
    pytest.param(1, "close", id="renamed-over-after-the-read"),
    pytest.param(1, "fsync", id="renamed-over-while-the-new-page-is-synced"),
    pytest.param(2, "close", id="rewritten-in-place-after-the-read"),
])
def test_a_line_appended_after_the_read_is_kept(installer, links, moment):
    installer.write_page(PAGE)
    if links == 2:
        os.link(installer.page, installer.folder / "link.html")
    run = with_hook(installer, moment, append(installer.page))
    assert (run.returncode, run.stderr, run.stdout) == (0, "", "")
    assert installer.read_page() == PATCHED + APPENDED
    assert installer.page.stat().st_nlink == links


@pytest.mark.parametrize("links", [
    pytest.param(1, id="renamed-over"),
    pytest.param(2, id="rewritten-in-place"),
])
def test_a_page_that_keeps_changing_is_left_as_it_is_with_a_message(installer, links):
    installer.write_page(PAGE)
    if links == 2:
        os.link(installer.page, installer.folder / "link.html")
    # Another program appends whenever the installer moves in the page.
    run = with_hook(installer, "lseek", append(installer.page), every=True)
    assert (run.returncode, run.stderr) == (0, "")
    assert run.stdout == (f"An error occurred: '{installer.page}' kept changing while it was patched; "
                          "it was left as it is\n")
    after = installer.read_page()
    assert after.count(APPENDED) > 1 and after == PAGE + APPENDED * after.count(APPENDED)
    assert installer.leftovers() == ["link.html"][:links - 1]
