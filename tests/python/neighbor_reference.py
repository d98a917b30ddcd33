"""Independent reading of the neighbour search: images, cell list, row order.

Plain Python/NumPy with math.fma wherever the builder fuses; slow, so only for
small structures.
"""

import math

import numpy as np


def _dop(p, q, r, s):
    return math.fma(p, q, -(r * s))


def inverse(a):
    a = [float(x) for x in np.asarray(a, dtype=float).ravel()]
    c00 = _dop(a[4], a[8], a[5], a[7])
    m01 = _dop(a[3], a[8], a[5], a[6])
    m02 = _dop(a[3], a[7], a[4], a[6])
    det = math.fma(a[2], m02, math.fma(a[0], c00, -(a[1] * m01)))
    num = [
        _dop(a[4], a[8], a[5], a[7]),
        _dop(a[2], a[7], a[1], a[8]),
        _dop(a[1], a[5], a[2], a[4]),
        _dop(a[5], a[6], a[3], a[8]),
        _dop(a[0], a[8], a[2], a[6]),
        _dop(a[2], a[3], a[0], a[5]),
        _dop(a[3], a[7], a[4], a[6]),
        _dop(a[1], a[6], a[0], a[7]),
        _dop(a[0], a[4], a[1], a[3]),
    ]
    return np.array([x / det for x in num]).reshape(3, 3)


def _sq(x, y, z):
    return math.fma(z, z, math.fma(x, x, y * y))


def reference_graph(positions, cell, cutoff):
    """(offsets, neighbors, shifts, vectors, distances_squared) for atoms inside the cell."""
    positions = np.asarray(positions, dtype=float).reshape(-1, 3)
    cell = np.asarray(cell, dtype=float)
    n_atoms = len(positions)
    if n_atoms == 0:
        return (
            np.zeros(1, np.int64),
            np.zeros(0, np.int32),
            np.zeros((0, 3), np.int32),
            np.zeros((0, 3)),
            np.zeros(0),
        )
    inv = inverse(cell)
    layers = [int(math.floor(math.fma(cutoff, math.sqrt(_sq(*inv[:, d])), 1.0))) for d in range(3)]
    images = []  # (atom, shift, position)
    for s0 in range(-layers[0], layers[0] + 1):
        for s1 in range(-layers[1], layers[1] + 1):
            for s2 in range(-layers[2], layers[2] + 1):
                t = (float(s0) * cell[0] + float(s1) * cell[1]) + float(s2) * cell[2]
                for i in range(n_atoms):
                    images.append((i, (s0, s1, s2), positions[i] + t))
    xyz = np.array([p for _, _, p in images])
    lo = xyz.min(axis=0) - 1e-10
    hi = xyz.max(axis=0) + 1e-10
    extent = hi - lo
    nb = np.maximum(1, np.trunc(extent / cutoff)).astype(np.int64)
    width = np.maximum(extent / nb, cutoff)

    def coords(p):
        return np.clip(np.trunc((p - lo) / width), 0, nb - 1).astype(np.int64)

    bins = {}
    for k, (_, _, p) in enumerate(images):
        c = coords(p)
        bins.setdefault(int(c[0] + nb[0] * (c[1] + nb[1] * c[2])), []).append(k)
    cut2 = cutoff * cutoff
    offsets, neighbors, shifts, vectors, d2s = [0], [], [], [], []
    for j in range(n_atoms):
        c = coords(positions[j])
        for c2 in range(max(c[2] - 1, 0), min(c[2] + 1, nb[2] - 1) + 1):
            for c1 in range(max(c[1] - 1, 0), min(c[1] + 1, nb[1] - 1) + 1):
                for c0 in range(max(c[0] - 1, 0), min(c[0] + 1, nb[0] - 1) + 1):
                    for k in bins.get(int(c0 + nb[0] * (c1 + nb[1] * c2)), []):
                        atom, shift, p = images[k]
                        d = p - positions[j]
                        d2 = _sq(*d)
                        if cut2 >= d2:
                            neighbors.append(atom)
                            shifts.append(shift)
                            vectors.append(d)
                            d2s.append(d2)
        offsets.append(len(neighbors))
    return (
        np.array(offsets, np.int64),
        np.array(neighbors, np.int32),
        np.array(shifts, np.int32).reshape(-1, 3),
        np.array(vectors).reshape(-1, 3),
        np.array(d2s),
    )
