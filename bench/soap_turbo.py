"""SOAP-turbo benchmark: fcc copper and rock-salt MgO, 500 to 32,000 atoms,
alpha_max 8 per species, l_max 6, rcut 5 A (soft region from 4.5 A).
Prints microseconds per atom (best of the repeats), the share of the
whole-batch neighbour search in it, neighbours per atom, the growth of the
per-atom time with size and the peak resident memory of the process after
each size (the output array is part of it).

    scripts/dev python3 bench/soap_turbo.py
"""

import resource
import time

import numpy as np

import _velnor as v


def supercell(basis, numbers, a, n):
    grid = np.array([(i, j, k) for i in range(n) for j in range(n) for k in range(n)], dtype=float)
    positions = ((grid[:, None, :] + np.asarray(basis)[None, :, :]) * a).reshape(-1, 3)
    return np.tile(np.asarray(numbers, np.int32), len(grid)), positions, np.eye(3) * a * n


FCC = [(0, 0, 0), (0.5, 0.5, 0), (0.5, 0, 0.5), (0, 0.5, 0.5)]
ROCKSALT = FCC + [(0.5, 0, 0), (0, 0.5, 0), (0, 0, 0.5), (0.5, 0.5, 0.5)]

SYSTEMS = {
    "fcc Cu": (lambda n: supercell(FCC, [29] * 4, 3.615, n), [29], [5, 10, 16, 20]),
    "MgO": (lambda n: supercell(ROCKSALT, [12] * 4 + [8] * 4, 4.212, n), [12, 8], [4, 8, 13, 16]),
}


def options(species):
    o = v.SoapTurboOptions()
    s = len(species)
    o.species = species
    o.alpha_max = [8] * s
    o.l_max = 6
    o.rcut_hard = 5.0
    o.rcut_soft = 4.5
    o.nf = 4.0
    o.atom_sigma_r = [0.5] * s
    o.atom_sigma_t = [0.5] * s
    o.atom_sigma_r_scaling = [0.0] * s
    o.atom_sigma_t_scaling = [0.0] * s
    o.amplitude_scaling = [1.0] * s
    o.central_weight = [1.0] * s
    return o


def peak_mib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


def main():
    for name, (build, species, sizes) in SYSTEMS.items():
        calc = v.SoapTurboCalculator(options(species))
        print(f"{name}: features per row {calc.feature_count}")
        first = None
        for n in sizes:
            numbers, positions, cell = build(n)
            arrays = (
                numbers,
                positions,
                cell[None],
                np.ones((1, 3), np.int32),
                np.array([0, len(numbers)], np.int64),
            )
            repeats = 3 if len(numbers) <= 5000 else 2
            best = search = float("inf")
            for _ in range(repeats):
                start = time.perf_counter()
                calc.compute(*arrays)
                best = min(best, time.perf_counter() - start)
                start = time.perf_counter()
                graph = v.build_neighbor_graph(numbers, positions, cell, [1, 1, 1], 5.0)
                search = min(search, time.perf_counter() - start)
            per_atom = best / len(numbers) * 1e6
            first = first or per_atom
            neighbours = len(graph[1]) / len(numbers) - 1
            print(
                f"  {len(numbers):6d} atoms: {per_atom:7.2f} us/atom "
                f"(search {search / len(numbers) * 1e6:5.2f})"
                f"  x{per_atom / first:4.2f} vs smallest  {neighbours:4.0f} neighbours/atom"
                f"  total {best:5.2f} s  peak RSS {peak_mib():6.1f} MiB"
            )
            del graph


if __name__ == "__main__":
    main()
