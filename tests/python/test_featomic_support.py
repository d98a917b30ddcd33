"""Shared helpers of the Featomic-convention tests (no tests here)."""

import numpy as np


def make_batch(structures):
    """Five batch arrays from (numbers, positions, cell) triples."""
    numbers = np.concatenate([np.asarray(s[0], np.int32).ravel() for s in structures]
                             + [np.zeros(0, np.int32)])
    positions = np.concatenate([np.asarray(s[1], float).reshape(-1, 3) for s in structures]
                               + [np.zeros((0, 3))])
    cells = np.array([np.asarray(s[2], float) for s in structures]).reshape(-1, 3, 3)
    pbc = np.ones((len(structures), 3), np.int32)
    offsets = np.concatenate([[0], np.cumsum([len(np.ravel(s[0])) for s in structures])])
    return numbers, positions, cells, pbc, offsets.astype(np.int64)


def random_structure(rng, n, species=(1, 8), scale=4.0):
    """Random well-conditioned triclinic cell with n atoms inside it."""
    cell = np.diag(rng.uniform(0.8, 1.2, 3) * scale) + rng.uniform(-0.25, 0.25, (3, 3)) * scale
    positions = rng.uniform(0.0, 1.0, (n, 3)) @ cell
    return rng.choice(np.asarray(species, np.int32), n), positions, cell


def fcc(a, repeat, number=29):
    """Conventional fcc cell of edge a repeated repeat^3 times."""
    basis = np.array([[0, 0, 0], [0, 0.5, 0.5], [0.5, 0, 0.5], [0.5, 0.5, 0]])
    grid = np.array([[i, j, k] for i in range(repeat) for j in range(repeat) for k in range(repeat)])
    frac = (grid[:, None, :] + basis[None, :, :]).reshape(-1, 3)
    positions = frac * a
    return np.full(len(positions), number, np.int32), positions, np.eye(3) * a * repeat


def rotation(rng):
    q, r = np.linalg.qr(rng.normal(size=(3, 3)))
    q = q * np.sign(np.diag(r))
    if np.linalg.det(q) < 0:
        q[:, 0] = -q[:, 0]
    return q


def supercell(structure, reps):
    """The structure repeated reps = (r0, r1, r2) times along its lattice vectors."""
    numbers, positions, cell = structure
    shifts = np.array([[i, j, k] for i in range(reps[0]) for j in range(reps[1])
                       for k in range(reps[2])], float)
    new_positions = (positions[None, :, :] + (shifts @ cell)[:, None, :]).reshape(-1, 3)
    return (np.tile(numbers, len(shifts)), new_positions,
            cell * np.asarray(reps, float)[:, None])
