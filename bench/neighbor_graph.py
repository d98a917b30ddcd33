"""Neighbour-graph benchmark: diamond-silicon supercells at cutoff 5 A.

Builds each graph with _velnor.build_neighbor_graph and with ASE's
neighbor_list, and prints entries per second, time per atom, the ratio to ASE
and peak memory. Run: scripts/dev python3 bench/neighbor_graph.py
"""

import resource
import sys
import time

import numpy as np
from ase.build import bulk
from ase.neighborlist import neighbor_list

import _velnor

CUTOFF = 5.0


def best_of(fn, repeats):
    best = float("inf")
    for _ in range(repeats):
        t0 = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - t0)
    return best, result


def peak_rss_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


def main():
    sizes = [5, 10, 20]  # 8 * n^3 atoms: 1,000, 8,000, 64,000
    if "--quick" in sys.argv:
        sizes = [5, 10]
    print(
        f"{'atoms':>7} {'entries':>10} {'velnor s':>9} {'Mentries/s':>10} {'us/atom':>8} "
        f"{'ASE s':>7} {'ASE Mpairs/s':>12} {'speed-up':>8} {'peak MB':>8}"
    )
    base_per_atom = None
    for n in sizes:
        atoms = bulk("Si", "diamond", a=5.43, cubic=True).repeat((n, n, n))
        numbers = atoms.numbers.astype(np.int32)
        positions = np.ascontiguousarray(atoms.positions)
        cell = np.ascontiguousarray(atoms.cell[:])
        pbc = np.ones(3, np.int32)
        ours, result = best_of(
            lambda: _velnor.build_neighbor_graph(numbers, positions, cell, pbc, CUTOFF),
            5 if len(atoms) <= 8000 else 3,
        )
        entries = len(result[1])
        del result
        theirs, pairs = best_of(lambda: len(neighbor_list("i", atoms, CUTOFF)), 1)
        per_atom = ours / len(atoms) * 1e6
        base_per_atom = base_per_atom or per_atom
        print(
            f"{len(atoms):7d} {entries:10d} {ours:9.4f} {entries / ours / 1e6:10.1f} "
            f"{per_atom:8.3f} {theirs:7.2f} {pairs / theirs / 1e6:12.2f} "
            f"{theirs / ours:8.1f} {peak_rss_mb():8.0f}"
        )
    print(f"time per atom grows {per_atom / base_per_atom:.2f}x from the smallest to the largest")


if __name__ == "__main__":
    main()
