"""Runs the Python code blocks of every page of the user guide.

The blocks of one page run in order in one namespace, so a page reads as one
script; each page is one test. A block fails the test by raising (the pages
assert what their text claims).
"""

import re
from pathlib import Path

import pytest

DOCS = Path(__file__).resolve().parents[2] / "docs"
BLOCK = re.compile(r"^```python\n(.*?)^```", re.MULTILINE | re.DOTALL)
PAGES = sorted(DOCS.glob("*.md"))


def python_blocks(page):
    """The ```python blocks of a page, each with its first line number."""
    text = page.read_text(encoding="utf-8")
    return [(text.count("\n", 0, m.start(1)) + 1, m.group(1)) for m in BLOCK.finditer(text)]


FAMILY_PAGES = [
    "soap.md",
    "soap-turbo.md",
    "featomic.md",
    "pyxtal.md",
    "acsf.md",
    "zanth-mlff.md",
    "ead.md",
    "matrices.md",
    "mbtr.md",
    "mtp.md",
    "nep.md",
]


def test_every_page_is_collected_and_family_pages_have_code():
    assert {p.name for p in PAGES} == {
        "index.md",
        "batches.md",
        "control-and-threads.md",
        "performance.md",
        "troubleshooting.md",
        *FAMILY_PAGES,
    }
    for name in [
        "index.md",
        "batches.md",
        "control-and-threads.md",
        "troubleshooting.md",
        *FAMILY_PAGES,
    ]:
        assert len(python_blocks(DOCS / name)) >= 2 or name == "index.md", name


def test_index_links_every_page():
    index = (DOCS / "index.md").read_text(encoding="utf-8")
    for page in PAGES:
        assert page.name == "index.md" or f"]({page.name})" in index, page.name


@pytest.mark.parametrize("page", PAGES, ids=[p.name for p in PAGES])
def test_page_blocks_run(page, monkeypatch):
    # Pages refer to the test model files by paths relative to the checkout.
    monkeypatch.chdir(DOCS.parent)
    namespace = {"__name__": f"docs_{page.stem}"}
    for line, source in python_blocks(page):
        # Blank lines keep the traceback's line numbers those of the page.
        code = compile("\n" * (line - 1) + source, str(page), "exec")
        exec(code, namespace)
