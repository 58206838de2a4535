"""The documents' relative links, read from the Markdown as text.

The README is the front door and docs/ holds one file a topic; they link to
each other, to their pictures and to sections by anchor. A file moved or a
heading renamed breaks such a link silently on every viewer, so every
relative link and image in README.md, ARCHITECTURE.md and docs/*.md must
name a file that exists, and an anchor must name a heading of its file
(headings turned into anchors the way the repository's host does: lower
case, punctuation dropped, spaces made hyphens, a repeat numbered).
"""
import pathlib
import re

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
DOCUMENTS = [ROOT / "README.md", ROOT / "ARCHITECTURE.md", *sorted((ROOT / "docs").glob("*.md"))]

_FENCE = re.compile(r"^\s*(```|~~~)")
_CODE_SPAN = re.compile(r"`+[^`]*`+")
_LINK = re.compile(r"!?\[[^\]]*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
_HEADING = re.compile(r"^#{1,6}\s+(.*?)\s*#*\s*$")


def _prose_lines(text):
    """The lines outside fenced code blocks."""
    fenced = False
    for line in text.splitlines():
        if _FENCE.match(line):
            fenced = not fenced
            continue
        if not fenced:
            yield line


def _slug(heading):
    heading = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", heading)
    heading = heading.replace("`", "").strip().lower()
    heading = re.sub(r"[^\w\- ]", "", heading)
    return heading.replace(" ", "-")


def _anchors(path):
    seen = {}
    anchors = set()
    for line in _prose_lines(path.read_text(encoding="utf-8")):
        match = _HEADING.match(line)
        if not match:
            continue
        slug = _slug(match.group(1))
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        anchors.add(slug if count == 0 else f"{slug}-{count}")
    return anchors


def _relative_links(path):
    for line in _prose_lines(path.read_text(encoding="utf-8")):
        for target in _LINK.findall(_CODE_SPAN.sub("", line)):
            if not re.match(r"^[a-z][a-z0-9+.-]*:", target, re.IGNORECASE):
                yield target


def _broken(path):
    """Each relative link of one document that leads nowhere, with why."""
    faults = []
    for target in _relative_links(path):
        name, _, anchor = target.partition("#")
        dest = (path.parent / name).resolve() if name else path
        if not dest.exists():
            faults.append(f"{target}: no such file")
        elif anchor and dest.suffix == ".md" and anchor not in _anchors(dest):
            faults.append(f"{target}: no such heading in {dest.name}")
    return faults


@pytest.mark.parametrize("path", DOCUMENTS, ids=lambda p: str(p.relative_to(ROOT)))
def test_every_relative_link_resolves(path):
    assert _broken(path) == []


def test_readme_lists_every_document_of_docs():
    listed = {t.partition("#")[0] for t in _relative_links(ROOT / "README.md")}
    unlisted = [p.name for p in DOCUMENTS[2:] if f"docs/{p.name}" not in listed]
    assert unlisted == []


@pytest.mark.parametrize("text, faults", [
    ("![a picture](pic.png)\n", ["pic.png: no such file"]),
    ("[see](other.md)\n", ["other.md: no such file"]),
    ("# Top\n\n[up](#top) [gone](#nowhere)\n", ["#nowhere: no such heading in page.md"]),
    ("# Odds (`x_y`)\n\n# Odds (`x_y`)\n\n[second](#odds-x_y-1)\n", []),
    ("```\n[in code](missing.md)\n```\n`[span](missing.md)` [web](https://example.com/x)\n", []),
])
def test_broken_links_are_found(tmp_path, text, faults):
    page = tmp_path / "page.md"
    page.write_text(text, encoding="utf-8")
    assert _broken(page) == faults
