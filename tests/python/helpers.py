"""What several test files share: batch arrays, structure builders, the
child-process runner for inputs that may exhaust memory, and the thread
runner and progress wait of the concurrency tests.

A structure is a triple (numbers, positions, cell); a batch is the five arrays
(numbers, positions, cells, pbc, offsets) every calculator takes.
"""

import os
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np

# The sanitizer runtimes (AddressSanitizer, ThreadSanitizer) reserve terabytes
# of address space for their shadow memory, so tests that bound a child's
# address space apply the bound only without them.
_PRELOAD = os.environ.get("LD_PRELOAD", "")
UNDER_SANITIZER = "libasan" in _PRELOAD or "libtsan" in _PRELOAD


# ---------------------------------------------------------------- batches


def make_batch(structures):
    """Five batch arrays from a list of (numbers, positions, cell), every
    structure periodic along all three axes; an empty list gives an empty batch."""
    numbers = np.concatenate(
        [np.asarray(s[0], np.int32).ravel() for s in structures] + [np.zeros(0, np.int32)]
    )
    positions = np.concatenate(
        [np.asarray(s[1], float).reshape(-1, 3) for s in structures] + [np.zeros((0, 3))]
    )
    cells = np.array([np.asarray(s[2], float) for s in structures]).reshape(-1, 3, 3)
    pbc = np.ones((len(structures), 3), np.int32)
    offsets = np.concatenate([[0], np.cumsum([len(np.ravel(s[0])) for s in structures])])
    return numbers, positions, cells, pbc, offsets.astype(np.int64)


def one_structure(numbers, positions, cell):
    """The five batch arrays of one periodic structure."""
    return (
        np.asarray(numbers, dtype=np.int32),
        np.asarray(positions, dtype=float).reshape(-1, 3),
        np.asarray(cell, dtype=float).reshape(1, 3, 3),
        np.ones((1, 3), dtype=np.int32),
        np.array([0, len(numbers)], dtype=np.int64),
    )


def concat(batches):
    """One batch of several one_structure batches, in order; every structure
    periodic along all three axes."""
    counts = [len(b[0]) for b in batches]
    return (
        np.concatenate([b[0] for b in batches]),
        np.concatenate([b[1] for b in batches]),
        np.concatenate([b[2] for b in batches]),
        np.ones((len(batches), 3), dtype=np.int32),
        np.concatenate([[0], np.cumsum(counts)]).astype(np.int64),
    )


def small_batch(seed, species, n_structures=8):
    """Small triclinic structures of two species, four to six atoms each (the
    two species alternate), in cells of edge 4.0 to 4.6 Å."""
    rng = np.random.default_rng(seed)
    numbers, positions, cells = [], [], []
    for _ in range(n_structures):
        n = int(rng.integers(4, 7))
        cell = np.diag(rng.uniform(4.0, 4.6, 3)) + rng.uniform(-0.3, 0.3, (3, 3))
        numbers.append(np.array([species[k % 2] for k in range(n)], np.int32))
        positions.append(rng.uniform(0.0, 1.0, (n, 3)) @ cell)
        cells.append(cell)
    counts = [len(z) for z in numbers]
    offsets = np.concatenate([[0], np.cumsum(counts)]).astype(np.int64)
    pbc = np.ones((n_structures, 3), np.int32)
    return np.concatenate(numbers), np.concatenate(positions), np.stack(cells), pbc, offsets


def sized_batch(species, counts, seed=77):
    """One structure per entry of counts, with that many atoms: every species
    present (the first atoms), the rest drawn, in a near-cubic cell whose edge
    (at least 4.5 Å) keeps the density of atoms about the same."""
    rng = np.random.default_rng(seed)
    structures = []
    for n_atoms in counts:
        edge = max(4.5, 3.1 * n_atoms ** (1.0 / 3.0))
        cell = np.diag(rng.uniform(0.95, 1.05, 3) * edge) + rng.uniform(-0.1, 0.1, (3, 3)) * edge
        numbers = rng.choice(species, n_atoms).astype(np.int32)
        numbers[: len(species)] = species
        structures.append((numbers, rng.uniform(0.0, 1.0, (n_atoms, 3)) @ cell, cell))
    return make_batch(structures)


# ---------------------------------------------------------------- structures

# The four atoms of the conventional fcc cell, in the two orders the tests use.
FCC_BASES = {
    "yz_first": np.array([[0, 0, 0], [0, 0.5, 0.5], [0.5, 0, 0.5], [0.5, 0.5, 0]]),
    "xy_first": np.array([[0, 0, 0], [0.5, 0.5, 0], [0.5, 0, 0.5], [0, 0.5, 0.5]]),
}


def fcc(a, reps, number=29, basis_order="yz_first"):
    """Conventional fcc cell of edge a repeated reps^3 times; atoms ordered by
    cell (x slowest), then by the basis order within each cell."""
    basis = FCC_BASES[basis_order]
    grid = np.array([[i, j, k] for i in range(reps) for j in range(reps) for k in range(reps)])
    frac = (grid[:, None, :] + basis[None]).reshape(-1, 3) / reps
    cell = np.eye(3) * a * reps
    return np.full(len(frac), number, np.int32), frac @ cell, cell


# An empty structure whose cell is singular: with no atoms it needs no image,
# yet a batch must refuse it like any other structure.
SINGULAR_CELL = np.array([[1.0, 0, 0], [0, 1.0, 0], [2.0, 3.0, 0]])
EMPTY_SINGULAR = ([], np.zeros((0, 3)), SINGULAR_CELL)


def random_cell(rng, scale=5.0, shear=0.25, stretch=(0.8, 1.2)):
    """A well-conditioned triclinic cell: edges stretch * scale on the diagonal,
    every element sheared by up to shear * scale."""
    return np.diag(rng.uniform(*stretch, 3) * scale) + rng.uniform(-shear, shear, (3, 3)) * scale


def random_triclinic(rng, n_atoms, scale=5.0):
    """A random well-conditioned triclinic cell and atoms inside it."""
    cell = random_cell(rng, scale)
    frac = rng.uniform(0.0, 1.0, (n_atoms, 3))
    return frac @ cell, cell


def random_structure(
    rng,
    n_atoms,
    species=(1, 8),
    *,
    scale=4.0,
    shear=0.25,
    stretch=(0.8, 1.2),
    cell=None,
    frac_range=(0.0, 1.0),
    min_dist=None,
    every_species=False,
    dtype=np.int32,
):
    """n_atoms atoms of the given species in a random cell.

    The draws come in a fixed order (cell, fractional positions, species), so a
    seed gives the same structure wherever it is used. `cell` replaces the
    random_cell draw: a matrix, or a function of rng that draws one.
    Fractional coordinates lie in frac_range; with min_dist they
    are drawn one atom at a time until no two atoms of the cell (images not
    checked) are closer than min_dist. every_species puts species[k] on atom k.
    The atomic numbers have the given dtype.
    """
    if cell is None:
        cell = random_cell(rng, scale, shear, stretch)
    elif callable(cell):
        cell = cell(rng)
    cell = np.asarray(cell, float)
    if min_dist is None:
        frac = rng.uniform(*frac_range, (n_atoms, 3))
    else:
        picked = []
        while len(picked) < n_atoms:
            f = rng.uniform(*frac_range, 3)
            if all(np.linalg.norm((f - g) @ cell) > min_dist for g in picked):
                picked.append(f)
        frac = np.array(picked).reshape(-1, 3)
    numbers = rng.choice(np.asarray(species, dtype), n_atoms)
    if every_species:
        numbers[: len(species)] = species
    return numbers, frac @ cell, cell


# ---------------------------------------------------------------- child processes

_LIMIT = textwrap.dedent("""
    import resource as _resource
    _resource.setrlimit(_resource.RLIMIT_AS, ({limit}, {limit}))
""")


def run_limited(code, *args, memory=1 << 30, timeout=120, stdin=None):
    """Runs `code` in a fresh interpreter with the arguments as sys.argv[1:],
    its address space bounded to `memory` bytes (not under a sanitizer, whose
    shadow memory needs more), and asserts that it exits with status 0.
    Returns the finished process; stdout and stderr are text."""
    code = textwrap.dedent(code)
    if memory and not UNDER_SANITIZER:
        code = _LIMIT.format(limit=int(memory)) + code
    done = subprocess.run(
        [sys.executable, "-c", code, *map(str, args)],
        input=stdin,
        capture_output=True,
        text=True,
        timeout=timeout,
        env=os.environ.copy(),
    )
    assert done.returncode == 0, (done.returncode, done.stderr[-2000:])
    return done


# ---------------------------------------------------------------- threads


def run_in_thread(function):
    """Starts function() on a new thread. Returns (thread, box): box["started"]
    is an Event set just before the call, and box gets "value" or "error"."""
    box = {"started": threading.Event()}

    def body():
        box["started"].set()
        try:
            box["value"] = function()
        except BaseException as error:  # noqa: BLE001 - handed to the test thread
            box["error"] = error

    thread = threading.Thread(target=body)
    thread.start()
    return thread, box


def wait_until(condition, thread=None, timeout=60.0, interval=0.0005):
    """Waits until condition() holds, or until `thread` has ended. The
    calculators report progress only through their ComputeControl counters,
    which no event follows, so this polls them, `interval` seconds apart (0
    for calls that last about a millisecond, which a pause would miss)."""
    deadline = time.monotonic() + timeout
    while not condition():
        if thread is not None and not thread.is_alive():
            return
        if time.monotonic() > deadline:
            raise AssertionError("condition not reached")
        time.sleep(interval)
