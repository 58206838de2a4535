"""The host page after the installer has run twice, as a real browser reads it:
headless Chromium loads the page and hands back its DOM."""

import os
import shutil
import subprocess
from html.parser import HTMLParser

import pytest

from host.commands import play
from support import run_python

BROWSER = shutil.which("chromium") or shutil.which("chromium-browser")


class _Elements(HTMLParser):
    """Every element of a page in document order, with its attributes and text."""

    def __init__(self):
        super().__init__()
        self.elements = []
        self._open = []

    def handle_starttag(self, tag, attrs):
        element = [tag, tuple(sorted(attrs)), ""]
        self.elements.append(element)
        if tag not in ("meta", "br", "input", "link", "img"):
            self._open.append(element)

    def handle_endtag(self, tag):
        while self._open:
            if self._open.pop()[0] == tag:
                break

    def handle_data(self, data):
        if self._open:
            self._open[-1][2] += data.strip()


def _browser_dom(page, profile):
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "PYTHONMALLOC")}
    env["HOME"] = str(profile)
    try:
        out = subprocess.run([BROWSER, "--headless", "--no-sandbox", "--disable-gpu",
                              "--no-first-run", f"--user-data-dir={profile}", "--dump-dom",
                              page.as_uri()], capture_output=True, text=True, timeout=90,
                             env=env)
    except (OSError, subprocess.TimeoutExpired) as exc:
        pytest.skip(f"Chromium cannot start here: {exc}")
    if out.returncode != 0 or "<html" not in out.stdout:
        pytest.skip(f"Chromium cannot start here (status {out.returncode}): "
                    f"{out.stderr.strip().splitlines()[-1:]}")
    parser = _Elements()
    parser.feed(out.stdout)
    return [tuple(e) for e in parser.elements]


@pytest.mark.skipif(BROWSER is None, reason="needs Chromium (Debian package chromium)")
def test_the_menu_offers_the_strategy_once_right_after_halvorine(tmp_path):
    code = f"""
        import pathlib
        from host.commands import play
        play.install_strategy_page(pathlib.Path({str(tmp_path / 'page')!r}))
    """
    for _ in range(2):
        done = run_python(code)
        assert done.returncode == 0, done.stderr
    pristine = tmp_path / "pristine" / "index.html"
    pristine.parent.mkdir()
    shutil.copyfile(play.HOST_PAGE, pristine)

    before = _browser_dom(pristine, tmp_path / "profile-1")
    after = _browser_dom(tmp_path / "page" / "index.html", tmp_path / "profile-2")

    options = [(attrs, text) for tag, attrs, text in after if tag == "option"]
    texts = [text for _, text in options]
    assert texts.count("Tessaro") == 1
    assert texts[texts.index("Halvorine") + 1] == "Tessaro"
    assert options[texts.index("Tessaro")][0] == (("value", "Tessaro"),)
    added = after.index(("option", (("value", "Tessaro"),), "Tessaro"))
    assert after[:added] + after[added + 1:] == before
    select = [e for e in after if e[0] == "select"]
    assert select == [("select", (("id", "strategy"), ("name", "strategy")), "")]
