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


# Where a file named in CONTRIBUTING.md by its bare name or a partial path lives.
SEARCHED = ["", "src", "tests/python", "tests/cpp"]
SPAN = re.compile(r"`([^`\s]+)`")
TEMPLATE = re.compile(r"[<>*{}]")


def named_paths(text):
    """Code spans that name a file or folder (a slash or a file suffix), without
    placeholders such as <family>."""
    spans = set(SPAN.findall(text))
    return {
        s for s in spans if not TEMPLATE.search(s) and re.search(r"/|\.(py|hpp|cpp|md|toml)$", s)
    }


def named_symbols(text):
    """Code spans that name a C++ or Python symbol (an identifier, maybe with ())."""
    spans = {s.removesuffix("()") for s in SPAN.findall(text)}
    return {s for s in spans if re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*(::[A-Za-z_]+)?", s)}


def test_every_named_file_exists():
    text = (ROOT / "CONTRIBUTING.md").read_text()
    paths = named_paths(text)
    assert {"tests/python/families.py", "python/function_binding.hpp", ".ci/run"} <= paths
    missing = [p for p in sorted(paths) if not any((ROOT / d / p).exists() for d in SEARCHED)]
    assert missing == []


def test_every_named_symbol_occurs_in_the_code():
    text = (ROOT / "CONTRIBUTING.md").read_text()
    symbols = named_symbols(text)
    assert {"def_batch_function", "CalculatorCompute", "add_compute", "OPTION_RECORDS"} <= symbols
    code = "\n".join(
        p.read_text(errors="replace")
        for folder in ("src", "tests", "scripts")
        for p in (ROOT / folder).rglob("*")
        if p.is_file() and p.suffix in {".hpp", ".cpp", ".py", ""} and p != Path(__file__)
    )
    code += (ROOT / "pyproject.toml").read_text()
    missing = [s for s in sorted(symbols) if s.split("::")[-1] not in code]
    assert missing == []


def test_span_readers_tell_paths_from_symbols():
    text = "`a/b.hpp` `<family>_x.hpp` `x.py` `make_it()` `std::fma` `-O2` `a b`"
    assert named_paths(text) == {"a/b.hpp", "x.py"}
    assert named_symbols(text) == {"make_it", "std::fma"}


# The per-atom kernel's suffix in each subsystem (the matrices' kernels are
# one matrix per structure, named after their kind).
KERNEL_SUFFIX = {"density": "_expansion", "symmetry": "_terms", "potentials": "_evaluator"}


def role_name_problems(root):
    """What breaks the role names of CONTRIBUTING.md, family folder by folder."""
    problems = []
    folders = sorted(
        p for sub in KERNEL_SUFFIX for p in (root / "src" / sub).iterdir() if p.is_dir()
    )
    for folder in folders:
        headers = {p.name for p in folder.glob("*.hpp")}
        kernel = KERNEL_SUFFIX[folder.parent.name]
        if not any(h.endswith("_options.hpp") for h in headers):
            problems.append(f"{folder.name}: no <family>_options.hpp")
        driver = ("_calculator.hpp", "_descriptor.hpp")
        if folder.name != "featomic" and not any(h.endswith(driver) for h in headers):
            problems.append(f"{folder.name}: no <family>_calculator or _descriptor driver")
        if not any(h.endswith((kernel + ".hpp", "_matrix.hpp")) for h in headers):
            problems.append(f"{folder.name}: no per-atom kernel named *{kernel}")
        if any(p.stem.endswith("_driver") for p in folder.iterdir()):
            problems.append(f"{folder.name}: a *_driver file (the driver is the calculator)")
    return problems


def test_every_family_follows_the_role_names():
    assert role_name_problems(ROOT) == []


def test_role_check_sees_a_misnamed_family(tmp_path):
    for sub in KERNEL_SUFFIX:
        (tmp_path / "src" / sub).mkdir(parents=True)
    odd = tmp_path / "src" / "symmetry" / "odd"
    odd.mkdir()
    for name in ("odd_options.hpp", "odd_driver.hpp", "odd_expansion.hpp"):
        (odd / name).write_text("")
    assert role_name_problems(tmp_path) == [
        "odd: no <family>_calculator or _descriptor driver",
        "odd: no per-atom kernel named *_terms",
        "odd: a *_driver file (the driver is the calculator)",
    ]
