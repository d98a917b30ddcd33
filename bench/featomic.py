"""Featomic-convention benchmark: spherical expansion and power spectrum of
fcc copper, 500 to 32,000 atoms, with the function's defaults (cutoff 6 A,
max_radial 6, max_angular 4, density width 0.3 A). Prints microseconds per
atom (best of the repeats), neighbours per atom (self entry included) and the
growth of the per-atom time relative to the smallest size.

Then the LODE expansion (kind 4, default k_cutoff 2.5) of a random copper gas
at a fixed density (4,000 atoms in a 50 A cube), the box growing with the atom
count so that the reciprocal vectors grow with it: each size runs in a fresh
child process, which reports the growth of its peak resident memory during
the one call and the time per atom.

    scripts/dev python3 bench/featomic.py           (everything)
    scripts/dev python3 bench/featomic.py --lode    (the LODE table alone)
"""

import os
import subprocess
import sys
import textwrap
import time

import numpy as np

import _velnor as v

FCC = np.array([(0, 0, 0), (0.5, 0.5, 0), (0.5, 0, 0.5), (0, 0.5, 0.5)])
A_CU = 3.615


def copper(n):
    grid = np.array([(i, j, k) for i in range(n) for j in range(n) for k in range(n)], float)
    positions = ((grid[:, None, :] + FCC[None, :, :]) * A_CU).reshape(-1, 3)
    numbers = np.full(len(positions), 29, np.int32)
    return (
        numbers,
        positions,
        (np.eye(3) * A_CU * n)[None],
        np.ones((1, 3), np.int32),
        np.array([0, len(numbers)], np.int64),
    )


def best_time(call, repeats):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best


LODE_DENSITY = 4000 / 50.0**3  # atoms per cubic angstrom

# One LODE call in a fresh process: the peak resident set before the call is
# that of the interpreter and the inputs, so the difference is the call's own.
# The peak is the process's VmHWM, the high-water mark of its own address
# space: getrusage's ru_maxrss survives fork and exec, so a child started by a
# parent that has grown (the expansion runs above) would report the parent's
# peak before and after its call, and a growth of 0.
LODE_CHILD = textwrap.dedent("""
    import sys, time
    import numpy as np
    import _velnor as v
    def peak_kib():
        with open("/proc/self/status") as status:
            return next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))
    atoms, edge = int(sys.argv[1]), float(sys.argv[2])
    rng = np.random.default_rng(5)
    positions = rng.uniform(0.0, edge, (atoms, 3))
    batch = (np.full(atoms, 29, np.int32), positions, (np.eye(3) * edge)[None],
             np.ones((1, 3), np.int32), np.array([0, atoms], np.int64))
    before = peak_kib()
    start = time.perf_counter()
    v.compute_featomic_spherical(*batch, [29], kind=4)
    elapsed = time.perf_counter() - start
    after = peak_kib()
    print(after - before, elapsed)
""")


def lode_vector_count(edge, k_cutoff=2.5):
    n = int(np.ceil(k_cutoff * edge / (2 * np.pi)))
    i, j, k = np.meshgrid(*[np.arange(-n, n + 1)] * 3, indexing="ij")
    norm2 = (i * i + j * j + k * k) * (2 * np.pi / edge) ** 2
    return int(np.count_nonzero((norm2 > 0) & (norm2 < k_cutoff**2))) // 2


def lode_memory():
    print(
        "LODE expansion (kind 4), Cu gas at 0.032 atoms/A^3, k_cutoff 2.5, "
        "max_radial 6, max_angular 4"
    )
    print(f"{'atoms':>8} {'edge A':>8} {'k-vectors':>10} {'peak growth MB':>15} {'us/atom':>10}")
    for atoms in [500, 1000, 2000, 4000, 8000, 16000]:
        edge = (atoms / LODE_DENSITY) ** (1.0 / 3.0)
        done = subprocess.run(
            [sys.executable, "-c", LODE_CHILD, str(atoms), repr(edge)],
            capture_output=True,
            text=True,
            check=True,
            env=os.environ,
        )
        grown_kb, elapsed = done.stdout.split()
        print(
            f"{atoms:>8} {edge:>8.1f} {lode_vector_count(edge):>10} "
            f"{int(grown_kb) / 1024:>15.1f} {float(elapsed) / atoms * 1e6:>10.1f}"
        )
    print()


def main():
    if "--lode" in sys.argv:  # the LODE table alone
        lode_memory()
        return
    sizes = [5, 8, 13, 20]  # 500, 2048, 8788, 32000 atoms
    for kind, name in [(0, "spherical expansion"), (3, "power spectrum")]:
        print(f"{name} (kind {kind}), fcc Cu, cutoff 6, max_radial 6, max_angular 4")
        print(f"{'atoms':>8} {'us/atom':>10} {'neigh/atom':>11} {'growth':>8}")
        first = None
        for n in sizes:
            batch = copper(n)
            atoms = len(batch[0])
            pairs, _ = v.compute_featomic_neighbor_list(*batch, 6.0, True, True)
            repeats = 3 if atoms <= 2048 else 1
            t = best_time(lambda: v.compute_featomic_spherical(*batch, [29], kind=kind), repeats)
            per_atom = t / atoms * 1e6
            first = first or per_atom
            growth = per_atom / first
            print(f"{atoms:>8} {per_atom:>10.2f} {len(pairs) / atoms:>11.1f} {growth:>8.2f}")
        print()
    lode_memory()


if __name__ == "__main__":
    main()
