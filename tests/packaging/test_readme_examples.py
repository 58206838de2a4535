"""The interactive examples of the README and of the package page, each run
as written: every figure they show is what the modules print, to the last
digit."""
import doctest
import re

import pytest

from wheelenv import ROOT

PAGES = ["README.md", "README-pypi.md",
         *sorted(str(p.relative_to(ROOT)) for p in (ROOT / "docs").glob("*.md"))]


def examples(page):
    """The README's Python blocks that hold an interactive session."""
    text = (ROOT / page).read_text()
    return [(page, text[: m.start()].count("\n") + 1, m.group(1))
            for m in re.finditer(r"```python\n(.*?)```", text, re.S) if ">>>" in m.group(1)]


EXAMPLES = [e for page in PAGES for e in examples(page)]


def test_the_pages_of_the_odds_have_their_examples():
    assert {"README-pypi.md", "docs/odds.md"} <= {page for page, _, _ in EXAMPLES}


@pytest.mark.parametrize("page, line, source", EXAMPLES, ids=[f"{p}:{n}" for p, n, _ in EXAMPLES])
def test_example_prints_what_the_page_shows(page, line, source):
    test = doctest.DocTestParser().get_doctest(source, {}, f"{page}:{line}", page, line)
    runner = doctest.DocTestRunner()
    failures = []
    runner.run(test, out=failures.append)
    assert runner.failures == 0, "".join(failures)
