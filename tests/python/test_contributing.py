"""The folder map in CONTRIBUTING.md lists exactly the folders of src/."""

import re
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


def listed_folders(text):
    """Folders of the ```text block that starts with "src/", from their indentation."""
    block = re.search(r"```text\n(src/\n.*?)```", text, re.S).group(1)
    stack, folders = [], set()
    for line in block.splitlines():
        match = re.match(r"( *)([A-Za-z0-9_]+)/(\s|$)", line)
        if match is None:
            continue  # a continuation line of a description
        depth = len(match.group(1)) // 2
        del stack[depth:]
        stack.append(match.group(2))
        folders.add("/".join(stack))
    return folders


def test_folder_map_matches_the_tree():
    text = (ROOT / "CONTRIBUTING.md").read_text()
    actual = {"src"} | {
        p.relative_to(ROOT).as_posix() for p in (ROOT / "src").rglob("*") if p.is_dir()
    }
    assert listed_folders(text) == actual


def test_folder_map_reader_sees_nesting():
    text = "```text\nsrc/\n  a/   x\n         more of x\n    b/ y\n  c/\n```\n"
    assert listed_folders(text) == {"src", "src/a", "src/a/b", "src/c"}
