"""The new page replaces only the file that was opened, locked and read.
Another program's moves are made deterministic by hooks on the os functions
the installer looks up at every call."""
import os

import pytest

from merovel_child import OPTION, TARGET

PAGE = f"<select>\n  {TARGET}\n  <option>two</option>\n</select>\n"
PATCHED = f"<select>\n  {TARGET}\n{OPTION}\n  <option>two</option>\n</select>\n"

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
