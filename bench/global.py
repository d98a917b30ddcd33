"""Speed of the global matrix descriptors and the embedded-atom density.

Sine and Ewald sum matrices for 8 ... 256 atoms at a fixed number density,
and EAD per atom on diamond-structure crystals of 64 ... 4,096 atoms. Prints
the time per unit of work: per sine-matrix entry, per reciprocal vector and
per (G, pair) update, per erfc, per EAD neighbour pair. Run with
    scripts/dev python3 bench/global.py
(scripts/dev puts build/ on PYTHONPATH unless PYTHONPATH is already set)
"""

import itertools
import time

import numpy as np

import _velnor

DENSITY = 0.05  # atoms per cubic angstrom (a close-packed solid is ~0.06-0.09)
ACCURACY = 1e-5


def batch(structures):
    numbers = np.concatenate([s[0] for s in structures]).astype(np.int32)
    positions = np.concatenate([s[1] for s in structures])
    cells = np.array([s[2] for s in structures])
    pbc = np.ones((len(structures), 3), np.int32)
    offsets = np.concatenate([[0], np.cumsum([len(s[0]) for s in structures])]).astype(np.int64)
    return numbers, positions, cells, pbc, offsets


def random_crystal(rng, n):
    edge = (n / DENSITY) ** (1 / 3)
    cell = np.diag([edge, edge * 1.1, edge * 0.9]) + np.array(
        [[0, 0, 0], [0.1 * edge, 0, 0], [0, 0.05 * edge, 0]]
    )
    positions = rng.uniform(0, 1, (n, 3)) @ cell
    return rng.integers(1, 30, n), positions, cell


def best_time(call, repeat=3):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best


def ewald_setup(structure, accuracy):
    """alpha, cutoffs, reciprocal-vector count and erfc count the kernel will use."""
    numbers, positions, cell = structure
    n = len(numbers)
    volume = abs(np.linalg.det(cell))
    alpha = (n / volume**2) ** (1 / 6) * np.sqrt(np.pi)
    s = np.sqrt(-np.log(accuracy))
    r_cut, g_cut = s / alpha, 2 * s * alpha
    recip = 2 * np.pi * np.linalg.inv(cell).T
    m = [int(np.ceil(g_cut * np.linalg.norm(a) / (2 * np.pi))) + 1 for a in cell]
    grid = np.array(list(itertools.product(*[range(-k, k + 1) for k in m]))) @ recip
    g2 = np.einsum("ij,ij->i", grid, grid)
    n_g = int(np.count_nonzero((g2 > 1e-24) & (g2 <= g_cut**2)))
    inv = np.linalg.inv(cell)
    wrapped = (positions @ inv % 1.0) @ cell
    reach = [int(np.ceil(r_cut * np.linalg.norm(inv[:, d]))) + 1 for d in range(3)]
    shifts = np.array(list(itertools.product(*[range(-k, k + 1) for k in reach]))) @ cell
    n_erfc = 0
    for k in range(n):
        d = wrapped[None, :, :] + shifts[:, None, :] - positions[k]
        d2 = np.einsum("ijk,ijk->ij", d, d)
        n_erfc += int(np.count_nonzero((d2 > 1e-16) & (d2 <= r_cut**2)))
    return alpha, r_cut, g_cut, n_g, n_erfc


def slope(sizes, times):
    return np.polyfit(np.log(sizes), np.log(times), 1)[0]


def bench_matrices(rng):
    sizes = [8, 16, 32, 64, 128, 256]
    print(
        f"Sine and Ewald matrices (density {DENSITY} / A^3, Ewald accuracy {ACCURACY}, "
        "permutation 'none')"
    )
    print(
        f"{'n':>5} {'sine ms':>9} {'ns/entry':>9} | {'ewald ms':>9} {'G vecs':>7} {'recip ms':>9} "
        f"{'ns/G':>8} {'ns/G.pair':>9} {'erfc':>9} {'real ms':>8} {'ns/erfc':>8}"
    )
    sine_times, ewald_times, recip_times, real_times = [], [], [], []
    for n in sizes:
        structure = random_crystal(rng, n)
        arrays = batch([structure])
        t_sine = best_time(lambda: _velnor.compute_matrix(*arrays, n, "none", kind=0))
        t_ewald = best_time(
            lambda: _velnor.compute_matrix(*arrays, n, "none", kind=1, accuracy=ACCURACY), 2
        )
        alpha, r_cut, g_cut, n_g, n_erfc = ewald_setup(structure, ACCURACY)
        # Each half alone: the other cutoff shrunk to almost nothing.
        t_recip = best_time(
            lambda: _velnor.compute_matrix(
                *arrays, n, "none", kind=1, a=alpha, r_cut=1e-6, g_cut=g_cut
            ),
            2,
        )
        t_real = best_time(
            lambda: _velnor.compute_matrix(
                *arrays, n, "none", kind=1, a=alpha, r_cut=r_cut, g_cut=1e-6
            ),
            2,
        )
        sine_times.append(t_sine)
        ewald_times.append(t_ewald)
        recip_times.append(t_recip)
        real_times.append(t_real)
        print(
            f"{n:5d} {t_sine * 1e3:9.3f} {t_sine / n**2 * 1e9:9.1f} | "
            f"{t_ewald * 1e3:9.2f} {n_g:7d} {t_recip * 1e3:9.2f} {t_recip / n_g * 1e9:8.0f} "
            f"{t_recip / (n_g * n * n) * 1e9:9.2f} {n_erfc:9d} {t_real * 1e3:8.2f} "
            f"{t_real / n_erfc * 1e9:8.1f}"
        )
    tail = slice(2, None)
    print(
        f"growth over n = {sizes[2]} ... {sizes[-1]}: "
        f"sine ~ n^{slope(sizes[tail], sine_times[tail]):.2f} (n^2 entries); "
        f"Ewald total ~ n^{slope(sizes[tail], ewald_times[tail]):.2f}, "
        f"reciprocal part ~ n^{slope(sizes[tail], recip_times[tail]):.2f} "
        "(G count ~ n^0.5 times n^2 pairs: n^2.5 asymptotically), "
        f"real part ~ n^{slope(sizes[tail], real_times[tail]):.2f} "
        "(n^2 pairs times a bounded image count)"
    )


def diamond(k, a=5.43):
    basis = np.array([[0, 0, 0], [0, 0.5, 0.5], [0.5, 0, 0.5], [0.5, 0.5, 0]])
    basis = np.concatenate([basis, basis + 0.25])
    cells = np.array(list(itertools.product(range(k), repeat=3)))
    positions = ((cells[:, None, :] + basis[None, :, :]).reshape(-1, 3)) * a
    rng = np.random.default_rng(1)
    positions += rng.normal(scale=0.05, size=positions.shape)
    return np.full(len(positions), 14), positions, np.eye(3) * a * k


def bench_ead():
    eta, rs, cutoff, max_degree = [0.5, 1.0, 2.0], [0.0, 2.0, 4.0], 6.0, 3
    print(
        f"\nEAD (diamond Si, cutoff {cutoff}, max_degree {max_degree}, "
        f"{len(eta)} eta x {len(rs)} rs)"
    )
    print(f"{'atoms':>6} {'pairs/atom':>10} {'ms':>9} {'us/atom':>9} {'ns/pair':>9}")
    for k in (2, 4, 8):
        structure = diamond(k)
        arrays = batch([structure])
        n = len(structure[0])
        t = best_time(
            lambda: _velnor.compute_ead(*arrays, max_degree, cutoff, eta, rs), 2 if k < 8 else 1
        )
        offsets, *_ = _velnor.build_neighbor_graph(
            structure[0], structure[1], structure[2], np.ones(3, np.int32), cutoff
        )
        pairs = (offsets[-1] - n) / n  # self entries do not count
        print(
            f"{n:6d} {pairs:10.1f} {t * 1e3:9.2f} {t / n * 1e6:9.2f} {t / (n * pairs) * 1e9:9.1f}"
        )


def main():
    rng = np.random.default_rng(7)
    start = time.perf_counter()
    bench_matrices(rng)
    bench_ead()
    print(f"\ntotal {time.perf_counter() - start:.1f} s")


if __name__ == "__main__":
    main()
