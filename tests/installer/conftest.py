"""Fixtures of the installer's tests: a page folder, a copy of the module
beside its page, and a page that cannot be opened for writing."""
import os
import shutil
import subprocess

import pytest

from merovel_child import TARGET, Installer, built_module


@pytest.fixture
def installer(tmp_path):
    return Installer(tmp_path)


@pytest.fixture
def own_folder(tmp_path):
    """A copy of the built module in a folder of its own, where it looks for
    the page when the host is not frozen."""
    shutil.copy2(built_module(), tmp_path / built_module().name)
    return Installer(tmp_path)


@pytest.fixture
def unwritable_page(installer):
    """A page that can be read but not opened for writing. Root ignores file
    modes, so as root the page is made immutable instead."""
    page = installer.page
    installer.write_page(f"a\n{TARGET}\nb\n")
    if os.geteuid() != 0:
        page.chmod(0o444)
        yield installer
        page.chmod(0o644)
        return
    chattr = shutil.which("chattr")
    if chattr is None or subprocess.run([chattr, "+i", str(page)], capture_output=True).returncode != 0:
        pytest.skip("running as root, and the file system cannot make the page immutable")
    try:
        yield installer
    finally:
        subprocess.run([chattr, "-i", str(page)], check=True)
