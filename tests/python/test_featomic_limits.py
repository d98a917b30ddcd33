"""Absurd sizes reach a clean Python exception, never a crash, a hang or a giant
allocation: each call runs in a child process with a time limit and (outside
sanitizer builds) an address-space limit. Under UndefinedBehaviorSanitizer a
signed overflow in the size arithmetic halts the child, so the same table also
guards against sizes formed in 32 bits."""

import io
import os
import re
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import _velnor
from helpers import UNDER_SANITIZER, run_limited

# The sanitizer runtime reserves its shadow memory up front and cannot run
# under an address-space limit; there the size checks alone are tested.
CHILD = textwrap.dedent("""
    import sys
    import numpy as np
    import _velnor
    spherical = _velnor.compute_featomic_spherical
    by_pair = _velnor.compute_featomic_spherical_by_pair
    sorted_distances = _velnor.compute_featomic_sorted_distances
    one = (np.array([29], np.int32), np.zeros((1, 3)), np.eye(3)[None] * 4.0,
           np.ones((1, 3), np.int32), np.array([0, 1], np.int64))
    none = (np.zeros(0, np.int32), np.zeros((0, 3)), np.eye(3)[None] * 4.0,
            np.ones((1, 3), np.int32), np.array([0, 0], np.int64))
    no_structures = (np.zeros(0, np.int32), np.zeros((0, 3)), np.zeros((0, 3, 3)),
                     np.zeros((0, 3), np.int32), np.array([0], np.int64))
    try:
        eval(sys.argv[1])
    except (ValueError, OverflowError, MemoryError) as error:
        print(type(error).__name__, error)
        sys.exit(0)
    print("no exception")
    sys.exit(1)
""")

I32 = 2**31 - 1
SINGULAR = "ValueError Featomic radial basis is numerically singular"
OUTPUT_TOO_LARGE = "OverflowError output array is too large"
ROW_TOO_LARGE = "OverflowError Featomic output row is too large"


def beyond_memory(message):
    """A refusal by the memory budget; a machine with that much memory would
    instead reach the child's address-space limit."""
    return f"ValueError {message} needs more memory than this machine has|MemoryError .*"


# (call, expected "Type message" as a regular expression), in the order the
# sizes arise: the binding's row width, then the kernel's tables and bases.
# Counts of max_radial + 1 radial functions or max_angular + 1 channels
# beyond 171 end in the Gamma check of the basis, also at 2^31 - 1 itself.
CASES = {
    "huge expansion row": (
        "spherical(*one, [29], max_radial=2**31 - 2, max_angular=2**31 - 2)",
        ROW_TOO_LARGE,
    ),
    "huge power row": (
        "spherical(*one, [29], max_radial=2**31 - 2, max_angular=2**31 - 2, kind=3)",
        ROW_TOO_LARGE,
    ),
    "huge angular degree, no atoms": (
        "spherical(*none, [29], max_radial=0, max_angular=10**9)",
        SINGULAR,
    ),
    "huge pair features": ("by_pair(*one, [29], max_radial=3, max_angular=10**9)", SINGULAR),
    "huge sorted-distance row": (
        "sorted_distances(*one, [29, 1, 8], 3.0, 2**31 - 1)",
        beyond_memory("output array"),
    ),
    "huge LODE search": (
        "spherical(*one, [29], kind=4, k_cutoff=1e30)",
        "ValueError LODE reciprocal-vector search is too large",
    ),
    "large LODE k_cutoff": (
        "spherical(*one, [29], kind=4, k_cutoff=400.0)",
        beyond_memory("LODE tables"),
    ),
    # Options at and next to the int32 limit.
    "pair max_radial 2^31-1": (f"by_pair(*one, [29], max_radial={I32})", SINGULAR),
    "pair max_radial 2^31-2": (f"by_pair(*one, [29], max_radial={I32 - 1})", SINGULAR),
    "pair max_angular 2^31-1": (f"by_pair(*one, [29], max_angular={I32})", SINGULAR),
    "pair both 2^31-1, no atoms": (
        f"by_pair(*none, [29], max_radial={I32}, max_angular={I32})",
        SINGULAR,
    ),
    "expansion max_radial 2^31-1, no atoms": (
        f"spherical(*none, [29], max_radial={I32}, max_angular=0)",
        SINGULAR,
    ),
    "expansion max_radial 2^31-1, no structures": (
        f"spherical(*no_structures, [29], max_radial={I32}, max_angular=0)",
        SINGULAR,
    ),
    "expansion max_radial 2^31-2, no atoms": (
        f"spherical(*none, [29], max_radial={I32 - 1}, max_angular=0)",
        SINGULAR,
    ),
    "radial spectrum max_radial 2^31-1, no atoms": (
        f"spherical(*none, [29], max_radial={I32}, max_angular=4, kind=2)",
        SINGULAR,
    ),
    "power spectrum max_radial 2^31-1": (
        f"spherical(*none, [29], max_radial={I32}, max_angular=0, kind=3)",
        OUTPUT_TOO_LARGE,
    ),
    "expansion max_angular 2^31-1": (
        f"spherical(*none, [29], max_radial=0, max_angular={I32})",
        OUTPUT_TOO_LARGE,
    ),
    "LODE max_radial 2^31-1, no structures": (
        f"spherical(*no_structures, [29], max_radial={I32}, max_angular=0, kind=4)",
        SINGULAR,
    ),
    "LODE max_radial 2^31-1, no atoms": (
        f"spherical(*none, [29], max_radial={I32}, max_angular=0, kind=4)",
        beyond_memory("LODE tables"),
    ),
    "LODE max_angular 2^31-1": (
        f"spherical(*none, [29], max_radial=0, max_angular={I32}, kind=4)",
        OUTPUT_TOO_LARGE,
    ),
    "LODE max_angular 10^9, no structures": (
        "spherical(*no_structures, [29], max_radial=0, max_angular=10**9, kind=4)",
        SINGULAR,
    ),
    "sorted distances max_neighbors -2^31": (
        "sorted_distances(*one, [29, 8], 3.0, -2**31)",
        "ValueError negative dimensions are not allowed",
    ),
}


@pytest.mark.parametrize("case", list(CASES))
def test_absurd_sizes_fail_cleanly(case):
    call, expected = CASES[case]
    done = run_limited(CHILD, call, memory=1536 << 20, timeout=120)
    assert re.fullmatch(expected, done.stdout.strip()), (done.stdout, done.stderr)


# A LODE call whose phase tables, cos and sin of every atom at every reciprocal
# vector, would take 2000 x 14,519 x 16 bytes = 465 MB, run with 128 MB of
# address space beyond what the child holds once it has its inputs: the tables
# must follow atoms + vectors, not their product. The batch comes in on stdin
# and the rows go out on stdout.
LODE_MEMORY_CHILD = textwrap.dedent("""
    import io, resource, sys
    import numpy as np
    import _velnor
    arrays = np.load(io.BytesIO(sys.stdin.buffer.read()))
    batch = [arrays[name] for name in ("numbers", "positions", "cells", "pbc", "offsets")]
    if not UNDER_SANITIZER:
        with open("/proc/self/status") as status:
            held = next(int(line.split()[1]) << 10 for line in status if line.startswith("VmSize:"))
        resource.setrlimit(resource.RLIMIT_AS, (held + (128 << 20), held + (128 << 20)))
    rows = _velnor.compute_featomic_spherical(*batch, [1, 8], max_radial=0, max_angular=0,
                                              kind=4, k_cutoff=3.0)
    sys.stdout.buffer.write(rows.tobytes())
""")


def test_lode_memory_follows_atoms_plus_vectors():
    rng = np.random.default_rng(11)
    atoms, edge = 2000, 40.0
    batch = dict(
        numbers=np.where(np.arange(atoms) % 3 == 0, 8, 1).astype(np.int32),
        positions=rng.uniform(0.0, edge, (atoms, 3)),
        cells=(np.eye(3) * edge)[None],
        pbc=np.ones((1, 3), np.int32),
        offsets=np.array([0, atoms], np.int64),
    )
    sent = io.BytesIO()
    np.savez(sent, **batch)
    code = LODE_MEMORY_CHILD.replace("UNDER_SANITIZER", str(UNDER_SANITIZER))
    done = subprocess.run(
        [sys.executable, "-c", code],
        input=sent.getvalue(),
        capture_output=True,
        timeout=300,
        env=os.environ,
    )
    assert done.returncode == 0, done.stderr.decode(errors="replace")
    # The same rows, bit for bit, as the call without a limit.
    rows = _velnor.compute_featomic_spherical(
        *batch.values(), [1, 8], max_radial=0, max_angular=0, kind=4, k_cutoff=3.0
    )
    assert rows.shape == (atoms, 4) and np.all(np.isfinite(rows))
    assert done.stdout == rows.tobytes()
