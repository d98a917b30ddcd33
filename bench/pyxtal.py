"""Speed of compute_pyxtal on fcc copper: SO3 power spectrum (kind 0) and SO4
bispectrum (kind 1, J = 2 l_max; kind 3, twojmax 3), defaults otherwise
(cutoff 3.5: the 12 nearest neighbours), 500 ... 32,000 atoms.
Prints microseconds per atom and the growth exponent b of t ~ N^b between
successive sizes (1.0 = linear). Run with
    scripts/dev python3 bench/pyxtal.py
(scripts/dev puts build/ on PYTHONPATH unless PYTHONPATH is already set)
"""

import time

import numpy as np

import _velnor

A = 3.615  # fcc copper lattice constant, angstrom
BASIS = np.array([[0, 0, 0], [0, 0.5, 0.5], [0.5, 0, 0.5], [0.5, 0.5, 0]])


def fcc_copper(n):
    grid = np.array([(i, j, k) for i in range(n) for j in range(n) for k in range(n)], float)
    positions = ((grid[:, None, :] + BASIS[None, :, :]).reshape(-1, 3)) * A
    # Small displacements so that no row is a copy of another.
    positions += np.random.default_rng(7).normal(scale=0.02, size=positions.shape)
    numbers = np.full(len(positions), 29, np.int32)
    return (
        numbers,
        positions,
        (np.eye(3) * n * A)[None],
        np.ones((1, 3), np.int32),
        np.array([0, len(positions)], np.int64),
    )


def best_time(call, repeat):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best


CASES = [
    ("SO3 n_max 3 l_max 3", dict(kind=0)),
    ("SO4 kind 1 l_max 3 (J 6)", dict(kind=1, l_max=3)),
    ("SO4 kind 3 twojmax 3", dict(kind=3)),
]


def main():
    sizes = [5, 8, 10, 13, 16, 20]  # 4 n^3 atoms: 500 ... 32,000
    for name, kwargs in CASES:
        print(name)
        print(f"  {'atoms':>7} {'features':>8} {'total s':>9} {'us/atom':>9} {'growth':>7}")
        previous = None
        for n in sizes:
            batch = fcc_copper(n)
            atoms = len(batch[0])
            out = _velnor.compute_pyxtal(*batch, **kwargs)
            seconds = best_time(
                lambda: _velnor.compute_pyxtal(*batch, **kwargs), 3 if atoms <= 4000 else 1
            )
            growth = ""
            if previous is not None:
                # exponent b of t ~ N^b between this size and the previous one
                growth = f"{np.log(seconds / previous[1]) / np.log(atoms / previous[0]):.2f}"
            print(
                f"  {atoms:>7} {out.shape[1]:>8} {seconds:>9.3f} "
                f"{1e6 * seconds / atoms:>9.2f} {growth:>7}"
            )
            previous = (atoms, seconds)


if __name__ == "__main__":
    main()
