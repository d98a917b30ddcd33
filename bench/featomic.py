"""Featomic-convention benchmark: spherical expansion and power spectrum of
fcc copper, 500 to 32,000 atoms, with the function's defaults (cutoff 6 A,
max_radial 6, max_angular 4, density width 0.3 A). Prints microseconds per
atom (best of the repeats), neighbours per atom (self entry included) and the
growth of the per-atom time relative to the smallest size.

    scripts/dev python3 bench/featomic.py
"""

import sys
import time

import numpy as np

sys.path.insert(0, "build")
import _velnor as v  # noqa: E402

FCC = np.array([(0, 0, 0), (0.5, 0.5, 0), (0.5, 0, 0.5), (0, 0.5, 0.5)])
A_CU = 3.615


def copper(n):
    grid = np.array([(i, j, k) for i in range(n) for j in range(n) for k in range(n)], float)
    positions = ((grid[:, None, :] + FCC[None, :, :]) * A_CU).reshape(-1, 3)
    numbers = np.full(len(positions), 29, np.int32)
    return (numbers, positions, (np.eye(3) * A_CU * n)[None], np.ones((1, 3), np.int32),
            np.array([0, len(numbers)], np.int64))


def best_time(call, repeats):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best


def main():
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


if __name__ == "__main__":
    main()
