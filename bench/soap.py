"""SOAP speed: fcc copper and rock-salt MgO, 500 to 32,000 atoms.

n_max 8, l_max 6, r_cut 5 A, sigma 0.5, Gaussian-type basis 0 (eight
primitives per degree, identity contraction), one thread. Per-atom rows
(compression 0, direct primitives) and inner-averaged rows (radial cache).
Prints the total us per atom of compute(), the part of it spent in the
neighbour search (timed separately through build_neighbor_graph, same cutoff),
the remaining expansion + spectrum time, FLOPs per atom by the cost formula
below, the GFLOP/s of expansion + spectrum, the process's peak memory and the
growth of the per-atom time relative to the smallest size.

Cost formula per centre with J graph entries (self included), n radial
functions, H = (L+1)^2 harmonics and B occupied species blocks:
  harmonics          6 H J          (solid-Legendre recursion, Re/Im (x+iy)^m)
  primitives         n (L+1) J      (coefficient times exponential; the
                                     exponentials themselves are not counted)
  neighbour sums     3 n H J        ((p Y) w added: two products, one sum)
  contraction        2 n^2 H B
  power spectrum     sum over features of 2(2l+1)   (per atom rows only)
"""

import math
import resource
import sys
import time

import numpy as np

import _velnor as v

N_MAX, L_MAX, R_CUT, SIGMA = 8, 6, 5.0, 0.5


def soap_options(species, inner):
    o = v.SoapOptions()
    o.species = species
    o.n_max, o.l_max, o.r_cut, o.sigma = N_MAX, L_MAX, R_CUT, SIGMA
    # Plain Gaussians of widths 0.5 ... r_cut with the identity contraction, kept
    # so that timings stay comparable with earlier runs. This basis has not
    # decayed by r_cut, so its rows jump as atoms cross the search radius: for
    # real work use decaying_basis (docs/soap.md, examples/soap_basis.py). Its
    # exponents repeat across degrees, as decaying_basis' do, so a slot
    # evaluates n exponentials, not n (L+1) as a basis with exponents per
    # degree does, and the timings carry over to that basis.
    widths = np.linspace(0.5, R_CUT, N_MAX)
    alphas = 1.0 / (2.0 * widths**2)
    o.alphas = np.tile(alphas, L_MAX + 1).tolist()
    o.betas = np.tile(np.eye(N_MAX).ravel(), L_MAX + 1).tolist()
    o.species_weights = [1.0] * len(species)
    o.inner_average = inner
    o.outer_average = False
    return o


def fcc_copper(reps, rng):
    a = 3.61
    basis = np.array([[0, 0, 0], [0.5, 0.5, 0], [0.5, 0, 0.5], [0, 0.5, 0.5]])
    return crystal(a, basis, [29] * 4, reps, rng)


def rocksalt_mgo(reps, rng):
    a = 4.21
    mg = np.array([[0, 0, 0], [0.5, 0.5, 0], [0.5, 0, 0.5], [0, 0.5, 0.5]])
    basis = np.vstack([mg, mg + [0.5, 0, 0]])
    return crystal(a, basis, [12] * 4 + [8] * 4, reps, rng)


def crystal(a, basis, numbers, reps, rng):
    grid = np.array([[i, j, k] for i in range(reps) for j in range(reps) for k in range(reps)])
    frac = (grid[:, None, :] + basis[None, :, :]).reshape(-1, 3) / reps
    cell = np.eye(3) * a * reps
    positions = frac @ cell + rng.normal(0.0, 0.05, (len(frac), 3))  # thermal noise
    return np.tile(numbers, len(grid)).astype(np.int32), positions, cell


def timed_search(numbers, positions, cell, repeats):
    """Mean graph entries per atom and the best search time per atom (us).
    build_neighbor_graph also copies its arrays into NumPy, so this slightly
    overstates the search inside compute() and understates the SOAP part."""
    best = math.inf
    for _ in range(repeats):
        t0 = time.perf_counter()
        graph = v.build_neighbor_graph(
            numbers, positions, cell, np.ones(3, np.int32), R_CUT + 3.7169221888498383 * SIGMA
        )
        best = min(best, time.perf_counter() - t0)
    return graph[0][-1] / len(numbers), best / len(numbers) * 1e6


def flops_per_atom(J, species, inner, feature_count):
    n, H, L = N_MAX, (L_MAX + 1) ** 2, L_MAX
    per_slot = 6 * H + n * (L + 1) + 3 * n * H
    contraction = 2 * n * n * H * species
    spectrum = 0 if inner else feature_count / (L + 1) * sum(2 * (2 * l + 1) for l in range(L + 1))
    return J * per_slot + contraction + spectrum


def peak_mib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


def run(name, build, species, sizes, rng):
    print(f"\n{name}")
    print(
        f"{'atoms':>7} {'rows':>6} {'J':>6} {'us/atom':>8} {'search':>7} {'soap':>7} "
        f"{'MFLOP/at':>9} {'GFLOP/s':>8} {'(total)':>8} {'peak MiB':>9} {'growth':>7}"
    )
    for inner in (False, True):
        base = None
        for reps in sizes:
            numbers, positions, cell = build(reps, rng)
            N = len(numbers)
            calc = v.SoapCalculator(soap_options(species, inner))
            args = (numbers, positions, cell[None], np.ones((1, 3), np.int32), np.array([0, N]))
            calc.compute(*args)  # warm-up (workspace, pages)
            repeats = 3 if N <= 5000 else 1
            best = math.inf
            for _ in range(repeats):
                t0 = time.perf_counter()
                calc.compute(*args)
                best = min(best, time.perf_counter() - t0)
            us = best / N * 1e6
            J, search = timed_search(numbers, positions, cell, repeats)
            soap = max(us - search, 1e-3)
            mflop = flops_per_atom(J, len(species), inner, calc.feature_count) / 1e6
            base = base or us
            print(
                f"{N:>7} {'inner' if inner else 'atom':>6} {J:>6.1f} {us:>8.2f} "
                f"{search:>7.2f} {soap:>7.2f} {mflop:>9.3f} {mflop / soap * 1e3:>8.2f} "
                f"{mflop / us * 1e3:>8.2f} {peak_mib():>9.1f} {us / base:>7.2f}"
            )


def main():
    rng = np.random.default_rng(7)
    quick = "--quick" in sys.argv
    run("fcc Cu (one species)", fcc_copper, [29], [5, 8] if quick else [5, 8, 13, 20], rng)
    run("rock-salt MgO (two species)", rocksalt_mgo, [12, 8], [4, 6] if quick else [4, 8, 16], rng)


if __name__ == "__main__":
    main()
