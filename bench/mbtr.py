"""MBTR speed: global k2 and k3 per structure and local MBTR per atom on
rock-salt crystals of 64 to 4,096 atoms, with the time per unit of work (per
pair, per triple) and how the time grows with the atom count.

"base" is the global call with every contribution outside the grid window (the
pruned neighbour graph and the neighbour loops, no Gaussian); "ns/unit" is
(time - base) per pair or triple, "growth" the exponent of time in the atom
count between successive sizes.

Run: scripts/dev python3 bench/mbtr.py   (PYTHONPATH must hold the build)
"""

import math
import time

import numpy as np

import _velnor

A = 5.64  # rock-salt lattice constant (NaCl), Angstrom
BASIS = np.array([[0, 0, 0], [0.5, 0.5, 0], [0.5, 0, 0.5], [0, 0.5, 0.5]])
SIZES = (2, 4, 8)  # conventional cells per edge: 64, 512, 4096 atoms

K2 = dict(
    geometry=1,
    weighting=1,
    scale=0.5,
    threshold=1e-3,
    r_cut=6.0,
    grid_min=0.0,
    grid_max=10.0,
    grid_sigma=0.1,
    grid_n=100,
)
K3 = dict(
    geometry=4,
    weighting=3,
    r_cut=4.5,
    sharpness=2.0,
    grid_min=-1.0,
    grid_max=1.0,
    grid_sigma=0.05,
    grid_n=100,
)


def rock_salt(reps):
    cells = np.array(np.meshgrid(*[np.arange(reps)] * 3, indexing="ij")).reshape(3, -1).T
    na = (cells[:, None, :] + BASIS[None]).reshape(-1, 3)
    cl = na + [0.5, 0, 0]
    positions = np.concatenate([na, cl]) * A
    numbers = np.array([11] * len(na) + [17] * len(cl), np.int32)
    return (
        numbers,
        positions,
        np.eye(3)[None] * A * reps,
        np.ones((1, 3), np.int32),
        np.array([0, len(numbers)], np.int64),
    )


def cutoff(kw):
    if kw["weighting"] != 1:
        return kw["r_cut"]
    t = -math.log(kw["threshold"]) * (0.5 if kw["geometry"] >= 3 else 1.0) / kw["scale"]
    return max(kw["r_cut"], t)


def neighbour_counts(arrays, cut):
    numbers, positions, cells, pbc, _ = arrays
    offsets = _velnor.build_neighbor_graph(numbers, positions, cells[0], pbc[0], cut)[0]
    return np.diff(offsets) - 1  # without the self entry


def best_time(call, repeats):
    best = math.inf
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best


def main():
    print(
        f"rock salt a = {A} A; k2 cutoff {cutoff(K2):.2f} A, k3 cutoff {cutoff(K3):.2f} A, "
        f"{K2['grid_n']} bins"
    )
    print(
        f"{'term':<10}{'atoms':>7}{'units':>12}{'time s':>10}{'base s':>9}{'us/atom':>10}"
        f"{'ns/unit':>10}{'growth':>8}"
    )
    runs = [("k2", K2, False), ("k3", K3, False), ("local k2", K2, True), ("local k3", K3, True)]
    crystals = {reps: rock_salt(reps) for reps in SIZES}
    bases = {}
    for name, kw, local in runs:
        previous = None
        for reps in SIZES:
            arrays = crystals[reps]
            n = len(arrays[0])
            m = neighbour_counts(arrays, cutoff(kw))
            if kw["geometry"] >= 3:
                units = int((m * (m - 1) // 2).sum())  # triples (neighbour pairs per vertex)
                unit = "triple"
            else:
                units = int(m.sum()) if local else int(m.sum()) // 2  # entries / pairs
                unit = "pair"
            repeats = 3 if n <= 64 else 1
            key = (kw["geometry"], reps)
            if key not in bases:  # shared by the global and local runs
                far = dict(kw, grid_min=1e3, grid_max=1e3 + 1.0)
                bases[key] = best_time(
                    lambda: _velnor.compute_mbtr(*arrays, [11, 17], **far), repeats
                )
            base = bases[key]
            t = best_time(
                lambda: _velnor.compute_mbtr(*arrays, [11, 17], local=local, **kw), repeats
            )
            growth = (
                ""
                if previous is None
                else f"{math.log(t / previous[1]) / math.log(n / previous[0]):.2f}"
            )
            print(
                f"{name:<10}{n:>7}{units:>12}{t:>10.4f}{base:>9.4f}{t / n * 1e6:>10.2f}"
                f"{(t - base) / units * 1e9:>10.1f}{growth:>8}   ({unit})"
            )
            previous = (n, t)


if __name__ == "__main__":
    main()
