"""ZANTH-MLFF descriptor speed: fcc copper and rocksalt MgO, 500 to 32,000 atoms.

Prints processor time per atom, per neighbour and per neighbour pair (the
angular sums run over ordered pairs), and the growth of the time per atom with
system size. The whole run takes about a minute.
Run: scripts/dev python3 bench/zanth.py
"""

import time

import numpy as np

import _velnor

CUTOFF = 6.0


def fcc_copper(reps):
    a = 3.615
    basis = np.array([[0, 0, 0], [0, 0.5, 0.5], [0.5, 0, 0.5], [0.5, 0.5, 0]])
    return _replicate(basis, np.full(4, 29), a, reps)


def rocksalt_mgo(reps):
    a = 4.212
    fcc = np.array([[0, 0, 0], [0, 0.5, 0.5], [0.5, 0, 0.5], [0.5, 0.5, 0]])
    basis = np.vstack([fcc, fcc + 0.5])
    numbers = np.array([12] * 4 + [8] * 4)
    return _replicate(basis, numbers, a, reps)


def _replicate(basis, numbers, a, reps):
    grid = np.stack(np.meshgrid(*[np.arange(reps)] * 3, indexing="ij"), -1).reshape(-1, 3)
    frac = (grid[:, None, :] + basis[None, :, :]).reshape(-1, 3) / reps
    cell = np.eye(3) * a * reps
    positions = frac @ cell
    # Small random displacements so that no two rows are identical.
    positions += np.random.default_rng(7).normal(0.0, 0.02, positions.shape)
    all_numbers = np.tile(numbers, len(grid)).astype(np.int32)
    return (
        all_numbers,
        positions,
        cell[None],
        np.ones((1, 3), np.int32),
        np.array([0, len(all_numbers)]),
    )


def neighbour_count(batch):
    numbers, positions, cells, pbc, _ = batch
    offsets = _velnor.build_neighbor_graph(numbers, positions, cells[0], pbc[0], CUTOFF)[0]
    return (np.diff(offsets) - 1).astype(np.float64)  # without the self entry


def _timed(calculator, batch):
    start = time.process_time()
    calculator.compute(*batch)
    return time.process_time() - start


def run(name, species, builder, reps_list):
    options = _velnor.ZANTHMlffOptions()
    options.species = species
    options.r_cut = CUTOFF
    calculator = _velnor.ZANTHMlffCalculator(options)
    print(
        f"{name}: species {species}, feature_count {calculator.feature_count}, "
        f"radial_counts {calculator.radial_counts}"
    )
    print(
        f"{'atoms':>7} {'neigh/atom':>10} {'s total':>8} {'us/atom':>8} "
        f"{'ns/neigh':>9} {'ns/pair':>8}"
    )
    first = None
    for reps in reps_list:
        batch = builder(reps)
        n_atoms = len(batch[0])
        neighbours = neighbour_count(batch)
        # Mean over about 2,000 atoms' worth of runs; processor time of this
        # process, so that waiting for a shared machine's cores is not counted.
        repeats = max(1, -(-2000 // n_atoms))
        elapsed = sum(_timed(calculator, batch) for _ in range(repeats)) / repeats
        per_atom = elapsed / n_atoms
        per_neigh = elapsed / neighbours.sum()
        per_pair = elapsed / (neighbours**2).sum()
        first = first or per_atom
        print(
            f"{n_atoms:7d} {neighbours.mean():10.1f} {elapsed:8.3f} {per_atom * 1e6:8.2f} "
            f"{per_neigh * 1e9:9.1f} {per_pair * 1e9:8.3f}   "
            f"x{per_atom / first:.2f} of the smallest"
        )


def main():
    run("fcc Cu", [29], fcc_copper, [5, 10, 20])
    run("rocksalt MgO", [8, 12], rocksalt_mgo, [4, 8, 16])


if __name__ == "__main__":
    main()
