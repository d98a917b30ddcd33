"""Writes the NEP model files of this folder (run once; the files are committed).

Each file is a small model of its version with deterministic pseudo-random
coefficients; the network block holds the right count of filler values.
"""

import numpy as np


def network_size(version, dim, n1, n2, types):
    if n2 == 0:
        return {3: (dim + 2) * n1, 4: (dim + 2) * n1 * types, 5: ((dim + 2) * n1 + 1) * types}[
            version
        ]
    return (n1 * dim + n1 + n2 * (n1 + 2)) * types


def write(path, version, head, symbols, extra_lines, cutoff_line, nmax, basis, lmax_line, n1, seed):
    rng = np.random.default_rng(seed)
    t = len(symbols)
    lmax, *flags = lmax_line
    blocks = lmax + sum(1 for f in flags if f)
    dim = nmax[0] + 1 + blocks * (nmax[1] + 1)
    a = network_size(version, dim, n1, 0, t)
    cr = (nmax[0] + 1) * (basis[0] + 1) * t * t
    ca = (nmax[1] + 1) * (basis[1] + 1) * t * t
    lines = [
        f"{head} {t} {' '.join(symbols)}",
        *extra_lines,
        cutoff_line,
        f"n_max {nmax[0]} {nmax[1]}",
        f"basis_size {basis[0]} {basis[1]}",
        "l_max " + " ".join(str(v) for v in lmax_line),
        f"ANN {n1} 0",
        "# network weights and bias (not read by the descriptor)",
    ]
    lines += [f"{v:.8f}" for v in rng.uniform(-0.5, 0.5, a + 1)]
    lines.append("# radial coefficients")
    lines += [f"{v:.8f}" for v in rng.uniform(-1.0, 1.0, cr)]
    lines.append("# angular coefficients")
    lines += [f"{v:.8f}" for v in rng.uniform(-1.0, 1.0, ca)]
    lines.append("# q_scaler")
    lines += [f"{v:.8f}" for v in rng.uniform(0.5, 2.0, dim)]
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


write(
    "nep3_cu.txt", 3, "nep3", ["Cu"], [], "cutoff 5.0 4.0 30 20", (4, 4), (8, 8), (4, 2, 1), 10, 3
)
write(
    "nep4_mgo.txt",
    4,
    "nep4_zbl",
    ["Mg", "O"],
    ["zbl 1.2 2.4"],
    "cutoff 5.0 4.0 4.6 3.8 30 20   # per-type cutoffs",
    (4, 4),
    (8, 8),
    (4, 2, 1, 1, 1, 1, 1),
    10,
    4,
)
write(
    "nep5_cuag.txt",
    5,
    "nep5",
    ["Cu", "Ag"],
    [],
    "cutoff 4.5 3.5 30 20",
    (3, 2),
    (5, 4),
    (8, 1, 1, 1, 1, 1, 1),
    6,
    5,
)
