"""Absurd sizes reach a clean Python exception, never a crash, a hang or a giant
allocation: each call runs in a child process with a time limit and (outside
sanitizer builds) an address-space limit."""

import os
import subprocess
import sys
import textwrap

import pytest

from conftest import UNDER_ASAN

# The sanitizer runtime reserves its shadow memory up front and cannot run
# under an address-space limit; there the size checks alone are tested.
CHILD = textwrap.dedent("""
    import resource, sys
    import numpy as np
    if not UNDER_ASAN:
        resource.setrlimit(resource.RLIMIT_AS, (1536 << 20, 1536 << 20))
    import _velnor
    one = (np.array([29], np.int32), np.zeros((1, 3)), np.eye(3)[None] * 4.0,
           np.ones((1, 3), np.int32), np.array([0, 1], np.int64))
    none = (np.zeros(0, np.int32), np.zeros((0, 3)), np.eye(3)[None] * 4.0,
            np.ones((1, 3), np.int32), np.array([0, 0], np.int64))
    calls = {
        "huge expansion row": lambda: _velnor.compute_featomic_spherical(
            *one, [29], max_radial=2**31 - 2, max_angular=2**31 - 2),
        "huge power row": lambda: _velnor.compute_featomic_spherical(
            *one, [29], max_radial=2**31 - 2, max_angular=2**31 - 2, kind=3),
        "huge angular degree, no atoms": lambda: _velnor.compute_featomic_spherical(
            *none, [29], max_radial=0, max_angular=10**9),
        "huge pair features": lambda: _velnor.compute_featomic_spherical_by_pair(
            *one, [29], max_radial=3, max_angular=10**9),
        "huge sorted-distance row": lambda: _velnor.compute_featomic_sorted_distances(
            *one, [29, 1, 8], 3.0, 2**31 - 1),
        "huge LODE search": lambda: _velnor.compute_featomic_spherical(
            *one, [29], kind=4, k_cutoff=1e30),
        "large LODE k_cutoff": lambda: _velnor.compute_featomic_spherical(
            *one, [29], kind=4, k_cutoff=400.0),
    }
    try:
        calls[sys.argv[1]]()
    except (ValueError, OverflowError, MemoryError) as error:
        print(type(error).__name__, error)
        sys.exit(0)
    print("no exception")
    sys.exit(1)
""")

CASES = ["huge expansion row", "huge power row", "huge angular degree, no atoms",
         "huge pair features", "huge sorted-distance row", "huge LODE search",
         "large LODE k_cutoff"]


@pytest.mark.parametrize("case", CASES)
def test_absurd_sizes_fail_cleanly(case):
    code = CHILD.replace("UNDER_ASAN", str(UNDER_ASAN))
    done = subprocess.run([sys.executable, "-c", code, case], capture_output=True, text=True,
                          timeout=120, env=os.environ)
    assert done.returncode == 0, (done.stdout, done.stderr)
    assert done.stdout.split()[0] in {"ValueError", "OverflowError", "MemoryError"}
