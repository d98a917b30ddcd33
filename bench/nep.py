"""NepCalculator speed on fcc copper and rock-salt MgO, 500 to 32,000 atoms.

Prints microseconds per atom and per neighbour entry within the model's
neighbour cutoff (pairs counted once per centre), and the growth of the time
per atom relative to the smallest size. Run: scripts/dev python3 bench/nep.py
"""

import pathlib
import time

import numpy as np

import _velnor

DATA = pathlib.Path(__file__).resolve().parents[1] / "tests" / "data" / "nep"


def crystal(kind, n_target, rng):
    base = np.array([[0, 0, 0], [0.5, 0.5, 0], [0.5, 0, 0.5], [0, 0.5, 0.5]])
    if kind == "Cu":
        a, frac, numbers = 3.615, base, [29] * 4
    else:
        a, frac, numbers = (
            4.212,
            np.concatenate([base, (base + [0.5, 0, 0]) % 1]),
            [12] * 4 + [8] * 4,
        )
    reps = max(1, round((n_target / len(frac)) ** (1 / 3)))
    grid = np.array([[i, j, k] for i in range(reps) for j in range(reps) for k in range(reps)])
    positions = (grid[:, None, :] + frac[None]).reshape(-1, 3) * a + rng.normal(
        0, 0.05, (len(grid) * len(frac), 3)
    )
    cell = np.eye(3) * a * reps
    return np.tile(numbers, len(grid)), positions, cell


def neighbour_count(numbers, positions, cell, cutoff):
    graph = _velnor.build_neighbor_graph(numbers, positions, cell, np.ones(3, np.int32), cutoff)
    return len(graph[1]) - len(numbers)  # without the self entries


def run(kind, model, sizes, rng):
    options = _velnor.NepOptions()
    options.model_path = str(DATA / model)
    calc = _velnor.NepCalculator(options)
    cutoff = max(calc.radial_cutoff, calc.angular_cutoff)
    print(f"{kind} ({model}, D = {calc.feature_count}, neighbour cutoff {cutoff})")
    print(
        f"{'atoms':>8} {'seconds':>9} {'us/atom':>9} {'us/neigh':>9} "
        f"{'neigh/atom':>11} {'growth':>7}"
    )
    first = None
    for n in sizes:
        numbers, positions, cell = crystal(kind, n, rng)
        args = (
            numbers,
            positions,
            cell[None],
            np.ones((1, 3), np.int32),
            np.array([0, len(numbers)]),
        )
        calc.compute(*args)
        best = min(timed(calc, args) for _ in range(3 if len(numbers) < 10000 else 1))
        pairs = neighbour_count(numbers, positions, cell, cutoff)
        per_atom = best / len(numbers) * 1e6
        first = first or per_atom
        print(
            f"{len(numbers):8d} {best:9.4f} {per_atom:9.2f} {best / pairs * 1e6:9.4f} "
            f"{pairs / len(numbers):11.1f} {per_atom / first:7.2f}"
        )


def timed(calc, args):
    start = time.perf_counter()
    calc.compute(*args)
    return time.perf_counter() - start


if __name__ == "__main__":
    rng = np.random.default_rng(7)
    run("Cu", "nep3_cu.txt", [500, 2000, 4000, 8000, 16000, 32000], rng)
    run("MgO", "nep4_mgo.txt", [500, 2000, 4000, 8000, 16000, 32000], rng)
