"""NepCalculator: model reader, descriptor values against a NumPy reading of
the formulas, invariances, graph strategies, errors, closing and control."""
import math
import os
import pathlib
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest
from scipy.special import eval_chebyt, eval_legendre, lpmv

import _velnor
from conftest import random_triclinic

DATA = pathlib.Path(__file__).resolve().parents[1] / "data" / "nep"
MODELS = {3: DATA / "nep3_cu.txt", 4: DATA / "nep4_mgo.txt", 5: DATA / "nep5_cuag.txt"}
SYMBOLS = {"H": 1, "O": 8, "Mg": 12, "Cu": 29, "Ag": 47, "Pu": 94}


def calculator(path, num_threads=0):
    options = _velnor.NepOptions()
    options.model_path = str(path)
    options.num_threads = num_threads
    return _velnor.NepCalculator(options)


def batch(structures):
    """(numbers, positions, cells, pbc, offsets) of a list of (numbers, positions, cell)."""
    numbers = np.concatenate([np.asarray(z, dtype=np.int32) for z, _, _ in structures])
    positions = np.concatenate([np.asarray(p, dtype=float).reshape(-1, 3) for _, p, _ in structures])
    cells = np.array([c for _, _, c in structures], dtype=float).reshape(-1, 3, 3)
    counts = [len(z) for z, _, _ in structures]
    offsets = np.concatenate([[0], np.cumsum(counts)]).astype(np.int64)
    return numbers, positions, cells, np.ones((len(structures), 3), np.int32), offsets


# ---------------------------------------------------------------- model files

def network_size(version, dim, n1, n2, types):
    if n2 == 0:
        return {3: (dim + 2) * n1, 4: (dim + 2) * n1 * types, 5: ((dim + 2) * n1 + 1) * types}[version]
    return (n1 * dim + n1 + n2 * (n1 + 2)) * types


def model_text(symbols=("Cu",), head="nep4", zbl=None, cutoff="cutoff 4.0 3.0 30 20",
               n_max=(2, 2), basis=(3, 3), l_max=(4, 0, 0), ann=(3, 0), seed=1,
               coefficients=None, scaler=None, missing=0, extra=0):
    """A complete model file of the given sizes; `coefficients` maps 'radial'
    and 'angular' to arrays in file order, `scaler` gives q_scaler."""
    rng = np.random.default_rng(seed)
    t = len(symbols)
    lmax, *flags = l_max
    dim = n_max[0] + 1 + (lmax + sum(1 for f in flags if f)) * (n_max[1] + 1)
    version = int(head[3])
    a = network_size(version, dim, ann[0], ann[1], t)
    cr = (n_max[0] + 1) * (basis[0] + 1) * t * t
    ca = (n_max[1] + 1) * (basis[1] + 1) * t * t
    coefficients = coefficients or {}
    radial = coefficients.get("radial", rng.uniform(-1, 1, cr))
    angular = coefficients.get("angular", rng.uniform(-1, 1, ca))
    q = rng.uniform(0.5, 2.0, dim) if scaler is None else scaler
    values = np.concatenate([rng.uniform(-1, 1, a + 1), radial, angular, q, np.zeros(extra)])
    values = values[: len(values) - missing]
    lines = [f"{head} {t} {' '.join(symbols)}"]
    if zbl is not None:
        lines.append(zbl)
    lines += [cutoff, f"n_max {n_max[0]} {n_max[1]}", f"basis_size {basis[0]} {basis[1]}",
              "l_max " + " ".join(map(str, l_max)), f"ANN {ann[0]} {ann[1]}"]
    lines += [" ".join(repr(float(v)) for v in values[i:i + 7]) for i in range(0, len(values), 7)]
    return "\n".join(lines) + "\n"


def read_model(path):
    """An independent reading of a well-formed model file."""
    lines = []
    for raw in pathlib.Path(path).read_text().splitlines():
        tokens = raw.split("#")[0].split()
        if tokens:
            lines.append(tokens)
    head = lines[0]
    t = int(head[1])
    species = [SYMBOLS[s] for s in head[2:]]
    k = 2 if lines[1][0] == "zbl" else 1
    cut = lines[k]
    if len(cut) == 5:
        rc_r, rc_a = [float(cut[1])] * t, [float(cut[2])] * t
    else:
        rc_r = [float(cut[1 + 2 * i]) for i in range(t)]
        rc_a = [float(cut[2 + 2 * i]) for i in range(t)]
    nr, na = int(lines[k + 1][1]), int(lines[k + 1][2])
    br, ba = int(lines[k + 2][1]), int(lines[k + 2][2])
    lmax = int(lines[k + 3][1])
    flags = [int(v) != 0 for v in lines[k + 3][2:8]]
    flags += [False] * (6 - len(flags))
    n1, n2 = int(lines[k + 4][1]), int(lines[k + 4][2])
    params = np.array([float(v) for line in lines[k + 5:] for v in line])
    dim = nr + 1 + (lmax + sum(flags)) * (na + 1)
    off = network_size(int(head[0][3]), dim, n1, n2, t) + 1
    cr, ca = (nr + 1) * (br + 1) * t * t, (na + 1) * (ba + 1) * t * t
    return dict(
        types=t, species=species, rc_r=np.array(rc_r), rc_a=np.array(rc_a), nr=nr, na=na,
        br=br, ba=ba, lmax=lmax, flags=flags, dim=dim,
        c_r=params[off:off + cr].reshape(nr + 1, br + 1, t, t),
        c_a=params[off + cr:off + cr + ca].reshape(na + 1, ba + 1, t, t),
        scaler=params[off + cr + ca:off + cr + ca + dim])


# ------------------------------------------------------ NumPy reference rows

# A_lm(z) as coefficient lists, highest power first, typed from the table.
A_TABLE = {
    (1, 0): [1, 0], (1, 1): [1],
    (2, 0): [3, 0, -1], (2, 1): [1, 0], (2, 2): [1],
    (3, 0): [5, 0, -3, 0], (3, 1): [5, 0, -1], (3, 2): [1, 0], (3, 3): [1],
    (4, 0): [35, 0, -30, 0, 3], (4, 1): [7, 0, -3, 0], (4, 2): [7, 0, -1], (4, 3): [1, 0],
    (4, 4): [1],
    (5, 0): [63, 0, -70, 0, 15, 0], (5, 1): [21, 0, -14, 0, 1], (5, 2): [3, 0, -1, 0],
    (5, 3): [9, 0, -1], (5, 4): [1, 0], (5, 5): [1],
    (6, 0): [231, 0, -315, 0, 105, 0, -5], (6, 1): [33, 0, -30, 0, 5, 0],
    (6, 2): [33, 0, -18, 0, 1], (6, 3): [11, 0, -3, 0], (6, 4): [11, 0, -1], (6, 5): [1, 0],
    (6, 6): [1],
    (7, 0): [429, 0, -693, 0, 315, 0, -35, 0], (7, 1): [429, 0, -495, 0, 135, 0, -5],
    (7, 2): [143, 0, -110, 0, 15, 0], (7, 3): [143, 0, -66, 0, 3], (7, 4): [13, 0, -3, 0],
    (7, 5): [13, 0, -1], (7, 6): [1, 0], (7, 7): [1],
    (8, 0): [6435, 0, -12012, 0, 6930, 0, -1260, 0, 35],
    (8, 1): [715, 0, -1001, 0, 385, 0, -35, 0], (8, 2): [143, 0, -143, 0, 33, 0, -1],
    (8, 3): [39, 0, -26, 0, 3, 0], (8, 4): [65, 0, -26, 0, 1], (8, 5): [5, 0, -1, 0],
    (8, 6): [15, 0, -1], (8, 7): [1, 0], (8, 8): [1],
}

WEIGHTS = [
    [0.238732414637843, 0.238732414637844],
    [0.099471839432435, 1.193662073189216, 0.298415518297304],
    [0.139260575205408, 0.208890862808112, 2.088908628081126, 0.348151438013522],
    [0.011190581936149, 0.447623277445956, 0.223811638722978, 3.13336294212169,
     0.391670367765212],
    [0.01367737792196, 0.205160668829396, 5.744498727223098, 0.239354113634296,
     4.308374045417322, 0.430837404541732],
    [0.004041043476943, 0.339447652063184, 0.21215478253949, 0.848619130157958,
     0.254585739047388, 5.60088625904252, 0.466740521586876],
    [0.004662742473395, 0.008159799328442, 0.048958795970652, 0.024479397985326,
     1.07709351135433, 0.269273377838582, 7.00110782380315, 0.500079130271654],
    [8.2569397966e-05, 0.011889993307158, 0.208074882875268, 1.525882474418636,
     0.228882371162796, 11.901883300465355, 0.283378173820604, 8.50134521461811,
     0.531334075913632],
]


def basis(r, rc, b):
    fc = 0.5 * np.cos(np.pi * r / rc) + 0.5
    x = 2.0 * (r / rc - 1.0) ** 2 - 1.0
    return fc * (eval_chebyt(np.arange(b + 1), x) + 1.0) / 2.0


def flagged(S):
    """The six flagged invariants from complex sums S[l][m] (S_lmc + i S_lms)."""
    def c(l, m):
        return S[l][m].real

    def s(l, m):
        return S[l][m].imag

    s10, s11c, s11s = c(1, 0), c(1, 1), s(1, 1)
    s20, s21c, s21s, s22c, s22s = c(2, 0), c(2, 1), s(2, 1), c(2, 2), s(2, 2)
    s30, s31c, s31s, s32c, s32s, s33c, s33s = c(3, 0), c(3, 1), s(3, 1), c(3, 2), s(3, 2), c(3, 3), s(3, 3)
    s40, s41c, s41s, s42c, s42s = c(4, 0), c(4, 1), s(4, 1), c(4, 2), s(4, 2)
    s43c, s43s, s44c, s44s = c(4, 3), s(4, 3), c(4, 4), s(4, 4)
    four = (-0.007499480826664 * s20**3 - 0.134990654879954 * s20 * (s21c**2 + s21s**2)
            + 0.067495327439977 * s20 * (s22c**2 + s22s**2)
            + 0.404971964639861 * s22c * (s21s**2 - s21c**2)
            - 0.809943929279723 * s21c * s21s * s22s)
    a, b = s10**2, s11c**2 + s11s**2
    five = 0.026596810706114 * a * a + 0.053193621412227 * a * b + 0.026596810706114 * b * b
    t112 = (0.027493550848847 * s10**2 * s20 + 0.16496130509308 * s10 * (s11c * s21c + s11s * s21s)
            - 0.013746775424423 * s20 * (s11c**2 + s11s**2)
            + 0.04124032627327 * s22c * (s11c**2 - s11s**2) + 0.08248065254654 * s11c * s11s * s22s)
    t123 = (-0.016836292699234 * s20 * (s10 * s30 + s11c * s31c + s11s * s31s)
            - 0.067345170796937 * s10 * (s21c * s31c + s21s * s31s)
            - 0.084181463496172 * s10 * (s22c * s32c + s22s * s32s)
            + 0.033672585398469 * s30 * (s11c * s21c + s11s * s21s)
            - 0.168362926992344 * (s11c * s21c * s32c + s11c * s21s * s32s + s11s * s21c * s32s - s11s * s21s * s32c)
            + 0.008418146349617 * (s11c * s22c * s31c + s11c * s22s * s31s + s11s * s22s * s31c - s11s * s22c * s31s)
            - 0.042090731748086 * (s11c * s22c * s33c + s11c * s22s * s33s + s11s * s22c * s33s - s11s * s22s * s33c))
    t233 = (0.008572620635186 * s20 * s30**2 + 0.009644198214584 * s20 * (s31c**2 + s31s**2)
            - 0.026789439484956 * s20 * (s33c**2 + s33s**2)
            + 0.025717861905558 * s30 * (s21c * s31c + s21s * s31s)
            - 0.12858930952779 * s30 * (s22c * s32c + s22s * s32s)
            + 0.019288396429168 * s22c * (s31c**2 - s31s**2) + 0.038576792858337 * s22s * s31c * s31s
            + 0.192883964291685 * (s21c * s31c * s32c + s21c * s31s * s32s + s21s * s31c * s32s - s21s * s31s * s32c)
            + 0.321473273819474 * (s21c * s32c * s33c - s21s * s32s * s33c + s21c * s32s * s33s + s21s * s32c * s33s)
            - 0.032147327381947 * (s22c * s31c * s33c - s22s * s31s * s33c + s22c * s31s * s33s + s22s * s31c * s33s))
    t134 = (0.004860219061029 * s10 * s30 * s40 - 0.003645164295772 * s40 * (s11c * s31c + s11s * s31s)
            + 0.024301095305146 * s30 * (s11c * s41c + s11s * s41s)
            + 0.036451642957719 * s10 * (s31c * s41c + s31s * s41s)
            - 0.036451642957719 * (s11c * s32c * s41c + s11c * s32s * s41s + s11s * s32s * s41c - s11s * s32c * s41s)
            + 0.072903285915437 * s10 * (s32c * s42c + s32s * s42s)
            + 0.018225821478859 * (s11c * s31c * s42c + s11c * s31s * s42s + s11s * s31c * s42s - s11s * s31s * s42c)
            - 0.006075273826286 * (s11c * s33c * s42c + s11c * s33s * s42s + s11s * s33s * s42c - s11s * s33c * s42s)
            + 0.08505383356801 * s10 * (s33c * s43c + s33s * s43s)
            + 0.25516150070403 * (s11c * s32c * s43c + s11c * s32s * s43s + s11s * s32c * s43s - s11s * s32s * s43c)
            + 0.042526916784005 * (s11c * s33c * s44c + s11c * s33s * s44s + s11s * s33c * s44s - s11s * s33s * s44c))
    return [four, five, t112, t123, t233, t134]


def neighbours(positions, cell, i, cutoff):
    """Every (vector, j) with 0 < |vector| <= cutoff by brute force over images."""
    spacing = 1.0 / np.linalg.norm(np.linalg.inv(cell), axis=0)
    n = np.ceil(cutoff / spacing).astype(int) + 1
    grid = np.stack(np.meshgrid(*[np.arange(-k, k + 1) for k in n], indexing="ij"), -1).reshape(-1, 3)
    out = []
    for j, p in enumerate(positions):
        d = p + grid @ cell - positions[i]
        r = np.linalg.norm(d, axis=1)
        for v in d[(r > 0) & (r <= cutoff)]:
            out.append((v, j))
    return out


def reference_parts(model, numbers, positions, cell):
    """Per atom: radial sums, complex angular sums S[n][l][m] and K per neighbour."""
    types = [model["species"].index(z) for z in numbers]
    rc = max(model["rc_r"].max(), model["rc_a"].max())
    out = []
    for i in range(len(numbers)):
        qr = np.zeros(model["nr"] + 1)
        S = np.zeros((model["na"] + 1, 9, 9), complex)
        ks, units = [], []
        for v, j in neighbours(positions, cell, i, rc):
            ti, tj = types[i], types[j]
            r = np.linalg.norm(v)
            rcr = (model["rc_r"][ti] + model["rc_r"][tj]) * 0.5
            if r < rcr:
                qr += model["c_r"][:, :, ti, tj] @ basis(r, rcr, model["br"])
            rca = (model["rc_a"][ti] + model["rc_a"][tj]) * 0.5
            if model["lmax"] > 0 and r < rca:
                K = model["c_a"][:, :, ti, tj] @ basis(r, rca, model["ba"])
                u = v / r
                ks.append(K)
                units.append(u)
                for l in range(1, model["lmax"] + 1):
                    for m in range(l + 1):
                        S[:, l, m] += K * np.polyval(A_TABLE[(l, m)], u[2]) * (u[0] + 1j * u[1]) ** m
        out.append((qr, S, np.array(ks).reshape(-1, model["na"] + 1), np.array(units).reshape(-1, 3)))
    return out


def reference_rows(model, numbers, positions, cell):
    rows = []
    for qr, S, _, _ in reference_parts(model, numbers, positions, cell):
        blocks = []
        for n in range(model["na"] + 1):
            values = [WEIGHTS[l - 1][0] * S[n, l, 0].real ** 2
                      + sum(WEIGHTS[l - 1][m] * abs(S[n, l, m]) ** 2 for m in range(1, l + 1))
                      for l in range(1, model["lmax"] + 1)]
            extra = flagged(S[n])
            values += [extra[f] for f in range(6) if model["flags"][f]]
            blocks.append(values)
        qa = np.array(blocks).T.reshape(-1) if blocks and blocks[0] else np.zeros(0)
        rows.append(np.concatenate([qr, qa]) * model["scaler"])
    return np.array(rows)


def displaced_fcc(a, reps, rng, amplitude=0.15):
    base = np.array([[0, 0, 0], [0.5, 0.5, 0], [0.5, 0, 0.5], [0, 0.5, 0.5]])
    grid = np.array([[i, j, k] for i in range(reps) for j in range(reps) for k in range(reps)])
    frac = (grid[:, None, :] + base[None]).reshape(-1, 3) / reps
    cell = np.eye(3) * a * reps
    return frac @ cell + rng.uniform(-amplitude, amplitude, (len(frac), 3)), cell


def rock_salt(a, rng, amplitude=0.15):
    fcc = np.array([[0, 0, 0], [0.5, 0.5, 0], [0.5, 0, 0.5], [0, 0.5, 0.5]])
    frac = np.concatenate([fcc, fcc + [0.5, 0, 0]]) % 1.0
    cell = np.eye(3) * a
    return frac @ cell + rng.uniform(-amplitude, amplitude, (8, 3)), cell


def structures_for(version, rng):
    """Small periodic test structures for the species of each model."""
    if version == 3:
        p1, c1 = displaced_fcc(3.61, 1, rng)
        p2, c2 = random_triclinic(rng, 5, scale=4.5)
        return [([29] * 4, p1, c1), ([29] * 5, p2, c2)]
    if version == 4:
        p1, c1 = rock_salt(4.21, rng)
        p2, c2 = random_triclinic(rng, 6, scale=4.0)
        return [([12] * 4 + [8] * 4, p1, c1), ([8, 12, 12, 8, 8, 12], p2, c2)]
    p1, c1 = random_triclinic(rng, 5, scale=4.2)
    p2, c2 = displaced_fcc(3.9, 1, rng)
    return [([29, 47, 47, 29, 29], p1, c1), ([47, 29, 47, 47], p2, c2)]


# --------------------------------------------------------- descriptor values

@pytest.mark.parametrize("version", [3, 4, 5])
def test_rows_match_numpy_reading(version, rng):
    model = read_model(MODELS[version])
    calc = calculator(MODELS[version])
    structures = structures_for(version, rng)
    got = calc.compute(*batch(structures))
    expected = np.concatenate([reference_rows(model, *s) for s in structures])
    assert got.shape == (sum(len(s[0]) for s in structures), model["dim"])
    scale = np.abs(expected).max(axis=0) + 1e-300
    np.testing.assert_allclose(got / scale, expected / scale, rtol=0, atol=1e-11)


@pytest.mark.parametrize("version", [3, 4, 5])
def test_properties_of_the_model_files(version):
    model = read_model(MODELS[version])
    calc = calculator(MODELS[version])
    assert calc.feature_count == model["dim"]
    assert calc.species == model["species"]
    assert calc.model_path == str(MODELS[version])
    assert calc.radial_cutoff == model["rc_r"].max()
    assert calc.angular_cutoff == model["rc_a"].max()
    assert (calc.n_max_radial, calc.n_max_angular, calc.l_max) == (model["nr"], model["na"], model["lmax"])


def test_reference_factors_are_associated_legendre():
    """The typed A_lm table is P_l^m(z) / (1 - z^2)^(m/2) up to a constant."""
    z = np.linspace(-0.9, 0.9, 7)
    for (l, m), coefficients in A_TABLE.items():
        ratio = lpmv(m, l, z) / (1 - z * z) ** (m / 2) / np.polyval(coefficients, z)
        np.testing.assert_allclose(ratio, ratio[0], rtol=1e-12)


def test_order_invariants_follow_the_addition_theorem(tmp_path, rng):
    """q_l = (2l + 1)/(4 pi) sum_jk K_j K_k P_l(u_j . u_k) for every n and l."""
    path = tmp_path / "l8.txt"
    dim = 3 + 8 * 2
    path.write_text(model_text(symbols=("Cu", "Ag"), n_max=(2, 1), basis=(3, 4), l_max=(8, 0, 0),
                               scaler=np.ones(dim)))
    model = read_model(path)
    positions, cell = random_triclinic(rng, 5, scale=4.0)
    numbers = [29, 47, 29, 47, 47]
    rows = calculator(path).compute(*batch([(numbers, positions, cell)]))
    for row, (_, _, ks, units) in zip(rows, reference_parts(model, numbers, positions, cell)):
        cosines = np.clip(units @ units.T, -1, 1)
        for l in range(1, 9):
            expected = (2 * l + 1) / (4 * np.pi) * np.einsum(
                "jn,kn,jk->n", ks, ks, eval_legendre(l, cosines))
            got = row[3 + (l - 1) * 2: 3 + l * 2]
            np.testing.assert_allclose(got, expected, rtol=1e-9, atol=1e-12 * np.abs(expected).max())


# ---------------------------------------------------------------- invariances

def random_rotation(rng):
    q, r = np.linalg.qr(rng.normal(size=(3, 3)))
    q *= np.sign(np.diag(r))
    return q if np.linalg.det(q) > 0 else -q


INVARIANCE_CASES = {
    4: lambda rng: rock_salt(4.21, rng, 0.3) + ([12] * 4 + [8] * 4,),
    5: lambda rng: random_triclinic(rng, 6, scale=4.2) + ([29, 47, 47, 29, 29, 47],),
}


@pytest.mark.parametrize("version", [4, 5])
def test_rotation_translation_and_permutation(version, rng):
    positions, cell, numbers = INVARIANCE_CASES[version](rng)
    calc = calculator(MODELS[version])
    rows = calc.compute(*batch([(numbers, positions, cell)]))
    assert np.abs(rows).max() > 0
    tol = dict(rtol=1e-9, atol=1e-10 * np.abs(rows).max())
    for _ in range(3):
        rot = random_rotation(rng)
        np.testing.assert_allclose(calc.compute(*batch([(numbers, positions @ rot.T, cell @ rot.T)])),
                                   rows, **tol)
    shifted = positions + rng.uniform(-3, 3, 3)
    np.testing.assert_allclose(calc.compute(*batch([(numbers, shifted, cell)])), rows, **tol)
    perm = rng.permutation(len(numbers))
    permuted = calc.compute(*batch([(np.asarray(numbers)[perm], positions[perm], cell)]))
    np.testing.assert_allclose(permuted, rows[perm], **tol)
    # An atom moved by a lattice vector sees the same images.
    moved = positions.copy()
    moved[0] += cell[1] - cell[2]
    np.testing.assert_allclose(calc.compute(*batch([(numbers, moved, cell)])), rows, **tol)


@pytest.mark.parametrize("version", [3, 4])
def test_supercell_repeats_rows(version, rng):
    structure = structures_for(version, rng)[0]
    numbers, positions, cell = structure
    calc = calculator(MODELS[version])
    rows = calc.compute(*batch([structure]))
    shifts = np.array([[i, j, k] for i in range(2) for j in range(2) for k in range(1)])
    big_positions = np.concatenate([positions + s @ cell for s in shifts])
    big_cell = np.diag([2, 2, 1]) @ cell
    big = calc.compute(*batch([(list(numbers) * len(shifts), big_positions, big_cell)]))
    np.testing.assert_allclose(big, np.tile(rows, (len(shifts), 1)), rtol=1e-10,
                               atol=1e-11 * np.abs(rows).max())


# ------------------------------------------------------------ graph strategies

def test_per_structure_and_whole_batch_graphs_give_identical_rows(rng):
    p1, c1 = rock_salt(4.21, rng, 0.3)
    p2, c2 = random_triclinic(rng, 7, scale=4.5)
    p3, c3 = random_triclinic(rng, 3, scale=3.0)
    structures = [([12] * 4 + [8] * 4, p1, c1), ([], np.zeros((0, 3)), np.eye(3) * 5),
                  ([8, 12, 8, 8, 12, 12, 8], p2, c2), ([12, 8, 12], p3, c3)]
    args = batch(structures)
    results = [calculator(MODELS[4], threads).compute(*args) for threads in (0, 1, 2, 4)]
    for other in results[1:]:
        assert np.array_equal(results[0], other)
    alone = calculator(MODELS[4]).compute(*batch(structures[2:3]))
    assert np.array_equal(results[0][8:15], alone)


# ----------------------------------------------------------------- edge cases

def single_atom_row(path, offset, numbers=(29, 29), edge=20.0):
    positions = np.array([[0.0, 0.0, 0.0], offset])
    return calculator(path).compute(*batch([(list(numbers), positions, np.eye(3) * edge)]))


def test_isolated_atom_and_coincident_atoms_give_zero_rows(tmp_path):
    path = tmp_path / "m.txt"
    path.write_text(model_text(l_max=(4, 1, 1, 1, 1, 1, 1)))
    assert not single_atom_row(path, [9.0, 0, 0]).any()  # 9 > cutoff 4, edge 20
    assert not single_atom_row(path, [0.0, 0, 0]).any()   # d2 = 0 is skipped


def test_own_images_are_neighbours(tmp_path):
    path = tmp_path / "m.txt"
    path.write_text(model_text())
    rows = calculator(path).compute(*batch([([29], np.zeros((1, 3)), np.eye(3) * 3.0)]))
    assert np.abs(rows).max() > 0


def test_neighbour_at_the_pair_cutoff_adds_nothing(tmp_path):
    path = tmp_path / "m.txt"
    path.write_text(model_text(cutoff="cutoff 4.0 4.0 30 20"))
    at = single_atom_row(path, [4.0, 0, 0])
    assert not at.any()
    inside = single_atom_row(path, [4.0 - 1e-6, 0, 0])
    assert inside[0, 0] != 0  # fc is tiny but not zero just inside


def test_one_neighbour_along_z(tmp_path):
    """Every S_lmc, S_lms vanish: q_l = w_l0 (K A_l0(1))^2, 5-body 0.026596810706114 K^4."""
    path = tmp_path / "m.txt"
    path.write_text(model_text(l_max=(8, 0, 1), n_max=(2, 2), scaler=np.ones(3 + 9 * 3)))
    model = read_model(path)
    r = 2.5
    row = single_atom_row(path, [0, 0, r])[0]
    K = model["c_a"][:, :, 0, 0] @ basis(r, 3.0, model["ba"])
    for l in range(1, 9):
        a_l0 = np.polyval(A_TABLE[(l, 0)], 1.0)
        np.testing.assert_allclose(row[3 + (l - 1) * 3: 3 + l * 3], WEIGHTS[l - 1][0] * (K * a_l0) ** 2,
                                   rtol=1e-13)
    # The 5-body block follows the eight order blocks.
    np.testing.assert_allclose(row[3 + 8 * 3:], 0.026596810706114 * K**4, rtol=1e-13)


@pytest.mark.parametrize("l_max", [(0, 1, 1, 1, 1, 1, 1), (1, 1, 0)])
def test_flagged_blocks_without_their_orders_are_zero(tmp_path, l_max):
    """L = 0: every flagged block is 0; L = 1 with the 4-body flag: q_1 non-zero, 4-body 0."""
    path = tmp_path / "m.txt"
    path.write_text(model_text(l_max=l_max, n_max=(2, 1)))
    positions = [[0, 0, 0], [1.1, 1.3, 0.7]]
    rows = calculator(path).compute(*batch([([29, 29], positions, np.eye(3) * 6)]))
    assert np.abs(rows[:, :3]).max() > 0
    blocks = rows[:, 3:].reshape(2, -1, 2)
    assert blocks.shape[1] == l_max[0] + sum(1 for f in l_max[1:] if f)
    if l_max[0] == 0:
        assert not blocks.any()
    else:
        assert np.abs(blocks[:, 0]).max() > 0 and not blocks[:, 1].any()


def test_pair_index_puts_the_centre_type_first(tmp_path):
    path = tmp_path / "m.txt"
    t = 2
    radial = np.zeros((3, 4, t * t))
    radial[:, :, 1] = 1.0   # pair (0, 1): centre Cu, neighbour Ag
    radial[:, :, 2] = -2.0  # pair (1, 0)
    path.write_text(model_text(symbols=("Cu", "Ag"), coefficients={"radial": radial.reshape(-1)},
                               scaler=np.ones(3 + 4 * 3)))
    rows = single_atom_row(path, [2.0, 0, 0], numbers=(29, 47))
    np.testing.assert_allclose(rows[1, :3], -2.0 * rows[0, :3])
    assert rows[0, 0] > 0


def test_duplicate_element_uses_its_first_type(tmp_path):
    path = tmp_path / "m.txt"
    t = 2
    radial = np.zeros((3, 4, t * t))
    radial[:, :, 0] = 1.0  # only pair (0, 0) is non-zero
    path.write_text(model_text(symbols=("Cu", "Cu"), coefficients={"radial": radial.reshape(-1)}))
    calc = calculator(path)
    assert calc.species == [29, 29]
    assert single_atom_row(path, [2.0, 0, 0])[0, 0] != 0


def test_pbc_is_not_read(rng):
    structure = structures_for(4, rng)[0]
    args = list(batch([structure]))
    rows = calculator(MODELS[4]).compute(*args)
    args[3] = np.array([[0, 2, 0]], np.int32)
    assert np.array_equal(calculator(MODELS[4]).compute(*args), rows)
