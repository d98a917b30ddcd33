"""MTP speed on fcc copper (a = 3.615 A), 500 to 32,000 atoms, cutoff 5 A:
the built-in descriptor with default options (B = 4, F = 1, max_rank 2), the
built-in descriptor with max_rank 4, and the hand-written MLIP-2 potential
tests/data/mtp/copper.mtp (B = 8, F = 4, 22 basic moments, 20 product rules).

Prints the time per atom and per neighbour of MtpCalculator.compute, the
neighbour-graph share (build_neighbor_graph of the same structure and
cutoff), and the growth of the per-atom time relative to 500 atoms.

Run: scripts/dev python3 bench/mtp.py
"""

import time
from pathlib import Path

import numpy as np

import _velnor as v

CUTOFF = 5.0
COPPER = Path(__file__).resolve().parents[1] / "tests" / "data" / "mtp" / "copper.mtp"


def fcc_copper(reps, a=3.615):
    base = np.array([[0, 0, 0], [0, 0.5, 0.5], [0.5, 0, 0.5], [0.5, 0.5, 0]])
    grid = np.array(
        [[i, j, k] for i in range(reps) for j in range(reps) for k in range(reps)], float
    )
    frac = (grid[:, None, :] + base[None]).reshape(-1, 3) / reps
    cell = np.eye(3) * a * reps
    n = len(frac)
    return (
        np.full(n, 29, np.int32),
        frac @ cell,
        cell[None],
        np.ones((1, 3), np.int32),
        np.array([0, n], np.int64),
    )


def calculator(rank=2, path=""):
    o = v.MtpOptions()
    o.species = [29]
    o.max_dist = CUTOFF
    o.max_rank = rank
    o.potential_path = str(path)
    return v.MtpCalculator(o)


def best_of(repeats, fn):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def main():
    configs = [
        ("built-in, defaults", calculator()),
        ("built-in, max_rank 4", calculator(rank=4)),
        ("MLIP-2 copper.mtp", calculator(path=COPPER)),
    ]
    sizes = [5, 10, 15, 20]  # 500, 4000, 13500, 32000 atoms
    print(f"fcc Cu, cutoff {CUTOFF} A; times are the best of the repeats")
    for name, calc in configs:
        print(f"\n{name}: feature_count {calc.feature_count}")
        print(
            f"{'atoms':>7} {'neigh/atom':>10} {'s/call':>9} {'us/atom':>9} {'ns/neigh':>9} "
            f"{'graph %':>8} {'growth':>7}"
        )
        first = None
        for reps in sizes:
            batch = fcc_copper(reps)
            n = len(batch[0])
            repeats = 3 if n <= 4000 else 1
            seconds = best_of(repeats, lambda: calc.compute(*batch))
            graph_seconds = best_of(
                repeats,
                lambda: v.build_neighbor_graph(
                    batch[0], batch[1], batch[2][0], batch[3][0], CUTOFF
                ),
            )
            offsets = v.build_neighbor_graph(batch[0], batch[1], batch[2][0], batch[3][0], CUTOFF)[
                0
            ]
            neighbours = (offsets[-1] - n) / n  # without the self entries
            per_atom = seconds / n * 1e6
            first = first or per_atom
            print(
                f"{n:>7} {neighbours:>10.1f} {seconds:>9.4f} {per_atom:>9.3f} "
                f"{per_atom / neighbours * 1e3:>9.1f} {100 * graph_seconds / seconds:>7.1f}% "
                f"{per_atom / first:>7.2f}"
            )


if __name__ == "__main__":
    main()
