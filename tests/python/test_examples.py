"""Runs the examples on small inputs, each in a child interpreter with a time limit."""

import ast
import importlib.util
import os
import re
import subprocess
import sys
import threading
import time
from pathlib import Path

import numpy as np
import pytest

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"
SOAP_PAGE = EXAMPLES.parent / "docs" / "soap.md"


def run(name, *args, cwd):
    done = subprocess.run(
        [sys.executable, str(EXAMPLES / name), *map(str, args)],
        cwd=cwd,
        env=os.environ.copy(),
        capture_output=True,
        text=True,
        timeout=240,
    )
    assert done.returncode == 0, done.stderr
    return done.stdout


def load(name):
    found = importlib.util.spec_from_file_location(name, EXAMPLES / f"{name}.py")
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def completed(stdout):
    done, total = map(int, re.search(r"completed (\d+) of (\d+) structures", stdout).groups())
    return done, total


def test_quickstart_runs(tmp_path):
    assert "MTP rows" in run("quickstart.py", cwd=tmp_path)


def test_progress_runs_to_the_end(tmp_path):
    out = run("progress.py", "--structures", 200, cwd=tmp_path)
    assert out.startswith("finished: rows (12800, 7)")
    assert completed(out) == (200, 200)


def test_progress_cancel_stops_after_the_requested_fraction(tmp_path):
    out = run("progress.py", "--structures", 20000, "--repeat", 1, "--cancel-at", 0.1, cwd=tmp_path)
    assert out.startswith("cancelled (descriptor computation cancelled)")
    done, total = completed(out)
    assert total == 20000 and 2000 <= done < total


def test_trajectory_saves_rows_equal_to_one_calculator(tmp_path):
    out = run(
        "trajectory.py",
        "--frames",
        6,
        "--repeat",
        1,
        "--batch-size",
        4,
        "--workers",
        2,
        "--out",
        tmp_path / "rows",
        "--compare",
        cwd=tmp_path,
    )
    assert "rows equal" in out
    saved = sorted((tmp_path / "rows").glob("rows_*.npy"))
    assert [p.name for p in saved] == ["rows_00000.npy", "rows_00001.npy"]
    example = load("trajectory")
    batches = example.batches_of(tmp_path / "rows" / "frames.traj", 4)
    expected = example.compute_serial(batches)
    rows = [np.load(p) for p in saved]
    assert [r.shape for r in rows] == [(32, 252), (16, 252)]  # 8 atoms a frame, 36 x 7 features
    assert all(np.array_equal(a, b) for a, b in zip(rows, expected, strict=True))
    assert np.any(rows[0] != 0.0)


@pytest.mark.parametrize("mode", [[], ["--threads"]], ids=["processes", "threads"])
def test_dask_rows_equal_the_serial_rows(tmp_path, mode):
    pytest.importorskip("dask.distributed")
    out = run(
        "dask_batches.py",
        "--workers",
        2,
        "--frames",
        6,
        "--repeat",
        1,
        "--batch-size",
        2,
        *mode,
        cwd=tmp_path,
    )
    assert re.search(
        r"^3 batches, 48 atoms on LocalCluster, 2 (processes|threads): .* "
        r"rows equal to the serial rows$",
        out.strip(),
    )


def test_dask_task_builds_one_calculator_per_thread():
    example = load("dask_batches")
    batch = example.rattled_batches(2, 1, 2)[0]
    first = example.soap_rows(example.SOAP_PARAMETERS, batch)
    cached = threading.current_thread().__dict__.pop("velnor_calculators")
    assert len(cached) == 1
    threading.current_thread().velnor_calculators = cached
    again = example.soap_rows(example.SOAP_PARAMETERS, batch)
    assert threading.current_thread().__dict__.pop("velnor_calculators") is cached
    assert len(cached) == 1 and np.array_equal(first, again)
    assert np.array_equal(first, example.soap_calculator(example.SOAP_PARAMETERS).compute(**batch))


def page_decaying_basis():
    """decaying_basis as the SOAP page defines it, with the imports of its block."""
    blocks = re.findall(r"^```python\n(.*?)^```", SOAP_PAGE.read_text(), re.S | re.M)
    defining = [b for b in blocks if "def decaying_basis(" in b]
    assert len(defining) == 1
    tree = ast.parse(defining[0])
    keep = [
        node
        for node in tree.body
        if isinstance(node, (ast.Import, ast.ImportFrom))
        and all(alias.name != "_velnor" for alias in node.names)
    ]
    keep += [
        node
        for node in tree.body
        if isinstance(node, ast.FunctionDef) and node.name == "decaying_basis"
    ]
    namespace = {}
    exec(compile(ast.Module(body=keep, type_ignores=[]), str(SOAP_PAGE), "exec"), namespace)
    return namespace["decaying_basis"]


@pytest.mark.parametrize(
    "arguments",
    [(3, 2, 5.0), (8, 6, 4.5), (8, 6, 4.5, 1e-6), (4, 0, 3.0, 1e-4), (1, 3, 6.0), (5, 1, 2.5, 0.2)],
)
def test_examples_basis_is_the_page_recipe(arguments):
    page = page_decaying_basis()(*arguments)
    shared = load("soap_basis").decaying_basis(*arguments)
    n, L = arguments[:2]
    assert [len(page[0]), len(page[1])] == [n * (L + 1), n * n * (L + 1)]
    assert np.array_equal(page[0], shared[0]) and np.array_equal(page[1], shared[1])


@pytest.mark.parametrize("name", ["quickstart", "trajectory", "dask_batches"])
def test_examples_take_the_basis_from_one_module(name):
    tree = ast.parse((EXAMPLES / f"{name}.py").read_text())
    imports = [
        node
        for node in ast.walk(tree)
        if isinstance(node, ast.ImportFrom) and node.module == "soap_basis"
    ]
    assert [[alias.name for alias in node.names] for node in imports] == [["decaying_basis"]]
    assert not [
        node
        for node in ast.walk(tree)
        if isinstance(node, ast.FunctionDef) and node.name == "decaying_basis"
    ]
    if name != "quickstart":  # quickstart computes everything on import
        example = load(name)
        assert Path(sys.modules["soap_basis"].__file__) == EXAMPLES / "soap_basis.py"
        assert example.decaying_basis is sys.modules["soap_basis"].decaying_basis


def test_dask_workers_need_no_copy_of_the_examples(tmp_path):
    """A scheduler and a worker started elsewhere, without examples/ on their path."""
    pytest.importorskip("dask.distributed")
    address_file = tmp_path / "scheduler.json"
    quiet = dict(
        cwd=tmp_path, env=os.environ.copy(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL
    )
    started = [
        subprocess.Popen(
            [
                sys.executable,
                "-m",
                "distributed.cli.dask_scheduler",
                "--host",
                "127.0.0.1",
                "--port",
                "0",
                "--no-dashboard",
                "--scheduler-file",
                address_file,
            ],
            **quiet,
        )
    ]
    try:
        for _ in range(300):
            if address_file.exists() and "address" in address_file.read_text():
                break
            time.sleep(0.1)
        started.append(
            subprocess.Popen(
                [
                    sys.executable,
                    "-m",
                    "distributed.cli.dask_worker",
                    "--scheduler-file",
                    address_file,
                    "--nthreads",
                    "1",
                    "--no-dashboard",
                ],
                **quiet,
            )
        )
        address = re.search(r'"address": "([^"]+)"', address_file.read_text()).group(1)
        out = run(
            "dask_batches.py",
            "--scheduler",
            address,
            "--frames",
            6,
            "--repeat",
            1,
            "--batch-size",
            2,
            cwd=tmp_path,
        )
        assert re.search(
            rf"^3 batches, 48 atoms on {re.escape(address)}: .* rows equal to the serial rows$",
            out.strip(),
        )
    finally:
        for process in reversed(started):
            process.terminate()
            process.wait(timeout=60)
