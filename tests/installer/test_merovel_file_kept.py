"""The patched page is the same file as before but for its text: its owner,
group, extended attributes, ACL, mode and links stay, whether the new page is
renamed over it or written where it is. As root, and as a root that has
dropped every capability, so that the file modes bind."""
import errno
import os
import shutil
import struct

import pytest

from merovel_child import OPTION, TARGET, Installer

PAGE = f"<select>\n  {TARGET}\n  <option>two</option>\n</select>\n"
PATCHED = f"<select>\n  {TARGET}\n{OPTION}\n  <option>two</option>\n</select>\n"
NOBODY, NOGROUP = 65534, 65534

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="giving files away needs root")


def acl(*entries):
    """An ACL as its extended attribute holds it: version 2, then (tag,
    permissions, id) for each entry."""
    return struct.pack("<I", 2) + b"".join(struct.pack("<HHI", *entry) for entry in entries)


ANY = 0xFFFFFFFF
# user::rw- user:nobody:r-- group::r-- mask::r-- other::r--
NOBODY_READS = acl((0x01, 6, ANY), (0x02, 4, NOBODY), (0x04, 4, ANY), (0x10, 4, ANY), (0x20, 4, ANY))


def set_attribute(path, name, value):
    try:
        os.setxattr(path, name, value)
    except OSError as e:
        if e.errno in (errno.ENOTSUP, errno.EOPNOTSUPP):
            pytest.skip(f"the file system keeps no {name}")
        raise


def file_state(page):
    """What must survive the patch: the file's identity aside, its owner,
    group, mode and extended attributes."""
    st = page.stat()
    attributes = {name: os.getxattr(page, name) for name in sorted(os.listxattr(page))}
    return st.st_uid, st.st_gid, oct(st.st_mode), attributes


def hard_link(page):
    os.link(page, page.parent / "link.html")


def folder_default_acl(page):
    # A new file made in the folder would get this ACL; the page has none.
    set_attribute(page.parent, "system.posix_acl_default", NOBODY_READS)


@pytest.mark.parametrize("prepare", [
    pytest.param(lambda page: os.chown(page, NOBODY, NOGROUP), id="owner-and-group"),
    pytest.param(lambda page: set_attribute(page, "user.origin", b"host"), id="user-attribute"),
    pytest.param(lambda page: set_attribute(page, "trusted.origin", b"host"), id="trusted-attribute"),
    pytest.param(lambda page: set_attribute(page, "system.posix_acl_access", NOBODY_READS), id="acl"),
    pytest.param(folder_default_acl, id="no-acl-from-the-folder"),
    pytest.param(hard_link, id="hard-link"),
])
def test_the_page_stays_the_file_it_was(installer, prepare):
    installer.write_page(PAGE)
    installer.page.chmod(0o640)
    prepare(installer.page)
    before = file_state(installer.page)
    links = {p.name: p.stat().st_ino for p in installer.folder.iterdir()}
    run = installer.run()
    assert (run.returncode, run.stderr, run.stdout) == (0, "", "")
    assert installer.read_page() == PATCHED
    assert file_state(installer.page) == before
    if "link.html" in links:
        # Both names still name one file, which holds the new text.
        assert {p.name: p.stat().st_ino for p in installer.folder.iterdir()} == links
        assert (installer.folder / "link.html").read_text() == PATCHED
    else:
        assert installer.leftovers() == []


CAPLESS = [shutil.which("setpriv") or "setpriv", "--bounding-set=-all", "--inh-caps=-all", "--ambient-caps=-all"]


@pytest.fixture
def capless(tmp_path):
    """A page folder owned by nobody, and an installer run as a root that
    holds no capability: a user of its own whom the file modes bind (it may
    not write another's folder, nor give a file away), and who can still
    reach the interpreter and the build under root's folders."""
    if shutil.which("setpriv") is None:
        pytest.skip("needs setpriv (util-linux)")
    folder = tmp_path / "site"
    folder.mkdir()
    installer = Installer(folder)
    probe = installer.run_without_import("import os; print(os.getuid())", wrapper=CAPLESS)
    if probe.returncode != 0:
        pytest.skip(f"cannot drop the capabilities here: {probe.stderr.strip()}")
    return installer


@pytest.mark.parametrize("folder_mode, page_mode, printed", [
    # The folder takes no new file, the page takes its new text.
    pytest.param(0o755, 0o666, "", id="read-only-folder-writable-page"),
    # A new file could be made but not given to the page's owner.
    pytest.param(0o777, 0o666, "", id="page-of-another-owner"),
    pytest.param(0o755, 0o644, "An error occurred: [Errno 13] Permission denied: '{page}'\n", id="read-only-page"),
])
def test_capless_user_patches_the_page_where_it_is(capless, folder_mode, page_mode, printed):
    capless.write_page(PAGE)
    os.chown(capless.page, NOBODY, NOGROUP)
    capless.page.chmod(page_mode)
    os.chown(capless.folder, NOBODY, NOGROUP)
    capless.folder.chmod(folder_mode)
    before = capless.page.stat()
    run = capless.run(wrapper=CAPLESS)
    assert (run.returncode, run.stderr, run.stdout) == (0, "", printed.format(page=capless.page))
    assert capless.read_page() == (PAGE if printed else PATCHED)
    after = capless.page.stat()
    assert (after.st_ino, after.st_uid, after.st_gid, after.st_mode) == (
        before.st_ino, before.st_uid, before.st_gid, before.st_mode)
    assert capless.leftovers() == []
