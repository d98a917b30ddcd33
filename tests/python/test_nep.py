"""NepCalculator: model reader, descriptor values against a NumPy reading of
the formulas, invariances, graph strategies, errors, closing and control."""

import os
import pathlib
import textwrap
import threading
import time

import numpy as np
import pytest
from scipy.special import eval_chebyt, eval_legendre, lpmv

import _velnor
import helpers
from helpers import make_batch as batch
from helpers import random_triclinic, run_limited

DATA = pathlib.Path(__file__).resolve().parents[1] / "data" / "nep"
MODELS = {3: DATA / "nep3_cu.txt", 4: DATA / "nep4_mgo.txt", 5: DATA / "nep5_cuag.txt"}
SYMBOLS = {"H": 1, "O": 8, "Mg": 12, "Cu": 29, "Ag": 47, "Pu": 94}


def calculator(path, num_threads=0):
    options = _velnor.NepOptions()
    options.model_path = str(path)
    options.num_threads = num_threads
    return _velnor.NepCalculator(options)


# ---------------------------------------------------------------- model files


def network_size(version, dim, n1, n2, types):
    if n2 == 0:
        return {3: (dim + 2) * n1, 4: (dim + 2) * n1 * types, 5: ((dim + 2) * n1 + 1) * types}[
            version
        ]
    return (n1 * dim + n1 + n2 * (n1 + 2)) * types


def model_text(
    symbols=("Cu",),
    head="nep4",
    zbl=None,
    cutoff="cutoff 4.0 3.0 30 20",
    n_max=(2, 2),
    basis=(3, 3),
    l_max=(4, 0, 0),
    ann=(3, 0),
    seed=1,
    coefficients=None,
    scaler=None,
    missing=0,
    extra=0,
):
    """A complete model file of the given sizes; `coefficients` maps 'radial'
    and 'angular' to arrays in file order, `scaler` gives q_scaler."""
    rng = np.random.default_rng(seed)
    t = len(symbols)
    lmax, flags = l_max[0], l_max[1:7]  # tokens after the eighth are not flags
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
    lines += [
        cutoff,
        f"n_max {n_max[0]} {n_max[1]}",
        f"basis_size {basis[0]} {basis[1]}",
        "l_max " + " ".join(map(str, l_max)),
        f"ANN {ann[0]} {ann[1]}",
    ]
    lines += [" ".join(repr(float(v)) for v in values[i : i + 7]) for i in range(0, len(values), 7)]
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
    params = np.array([float(v) for line in lines[k + 5 :] for v in line])
    dim = nr + 1 + (lmax + sum(flags)) * (na + 1)
    off = network_size(int(head[0][3]), dim, n1, n2, t) + 1
    cr, ca = (nr + 1) * (br + 1) * t * t, (na + 1) * (ba + 1) * t * t
    return dict(
        types=t,
        species=species,
        rc_r=np.array(rc_r),
        rc_a=np.array(rc_a),
        nr=nr,
        na=na,
        br=br,
        ba=ba,
        lmax=lmax,
        flags=flags,
        dim=dim,
        c_r=params[off : off + cr].reshape(nr + 1, br + 1, t, t),
        c_a=params[off + cr : off + cr + ca].reshape(na + 1, ba + 1, t, t),
        scaler=params[off + cr + ca : off + cr + ca + dim],
    )


# ------------------------------------------------------ NumPy reference rows

# A_lm(z) as coefficient lists, highest power first, typed from the table.
A_TABLE = {
    (1, 0): [1, 0],
    (1, 1): [1],
    (2, 0): [3, 0, -1],
    (2, 1): [1, 0],
    (2, 2): [1],
    (3, 0): [5, 0, -3, 0],
    (3, 1): [5, 0, -1],
    (3, 2): [1, 0],
    (3, 3): [1],
    (4, 0): [35, 0, -30, 0, 3],
    (4, 1): [7, 0, -3, 0],
    (4, 2): [7, 0, -1],
    (4, 3): [1, 0],
    (4, 4): [1],
    (5, 0): [63, 0, -70, 0, 15, 0],
    (5, 1): [21, 0, -14, 0, 1],
    (5, 2): [3, 0, -1, 0],
    (5, 3): [9, 0, -1],
    (5, 4): [1, 0],
    (5, 5): [1],
    (6, 0): [231, 0, -315, 0, 105, 0, -5],
    (6, 1): [33, 0, -30, 0, 5, 0],
    (6, 2): [33, 0, -18, 0, 1],
    (6, 3): [11, 0, -3, 0],
    (6, 4): [11, 0, -1],
    (6, 5): [1, 0],
    (6, 6): [1],
    (7, 0): [429, 0, -693, 0, 315, 0, -35, 0],
    (7, 1): [429, 0, -495, 0, 135, 0, -5],
    (7, 2): [143, 0, -110, 0, 15, 0],
    (7, 3): [143, 0, -66, 0, 3],
    (7, 4): [13, 0, -3, 0],
    (7, 5): [13, 0, -1],
    (7, 6): [1, 0],
    (7, 7): [1],
    (8, 0): [6435, 0, -12012, 0, 6930, 0, -1260, 0, 35],
    (8, 1): [715, 0, -1001, 0, 385, 0, -35, 0],
    (8, 2): [143, 0, -143, 0, 33, 0, -1],
    (8, 3): [39, 0, -26, 0, 3, 0],
    (8, 4): [65, 0, -26, 0, 1],
    (8, 5): [5, 0, -1, 0],
    (8, 6): [15, 0, -1],
    (8, 7): [1, 0],
    (8, 8): [1],
}

WEIGHTS = [
    [0.238732414637843, 0.238732414637844],
    [0.099471839432435, 1.193662073189216, 0.298415518297304],
    [0.139260575205408, 0.208890862808112, 2.088908628081126, 0.348151438013522],
    [0.011190581936149, 0.447623277445956, 0.223811638722978, 3.13336294212169, 0.391670367765212],
    [
        0.01367737792196,
        0.205160668829396,
        5.744498727223098,
        0.239354113634296,
        4.308374045417322,
        0.430837404541732,
    ],
    [
        0.004041043476943,
        0.339447652063184,
        0.21215478253949,
        0.848619130157958,
        0.254585739047388,
        5.60088625904252,
        0.466740521586876,
    ],
    [
        0.004662742473395,
        0.008159799328442,
        0.048958795970652,
        0.024479397985326,
        1.07709351135433,
        0.269273377838582,
        7.00110782380315,
        0.500079130271654,
    ],
    [
        8.2569397966e-05,
        0.011889993307158,
        0.208074882875268,
        1.525882474418636,
        0.228882371162796,
        11.901883300465355,
        0.283378173820604,
        8.50134521461811,
        0.531334075913632,
    ],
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
    s30, s31c, s31s, s32c, s32s, s33c, s33s = (
        c(3, 0),
        c(3, 1),
        s(3, 1),
        c(3, 2),
        s(3, 2),
        c(3, 3),
        s(3, 3),
    )
    s40, s41c, s41s, s42c, s42s = c(4, 0), c(4, 1), s(4, 1), c(4, 2), s(4, 2)
    s43c, s43s, s44c, s44s = c(4, 3), s(4, 3), c(4, 4), s(4, 4)
    four = (
        -0.007499480826664 * s20**3
        - 0.134990654879954 * s20 * (s21c**2 + s21s**2)
        + 0.067495327439977 * s20 * (s22c**2 + s22s**2)
        + 0.404971964639861 * s22c * (s21s**2 - s21c**2)
        - 0.809943929279723 * s21c * s21s * s22s
    )
    a, b = s10**2, s11c**2 + s11s**2
    five = 0.026596810706114 * a * a + 0.053193621412227 * a * b + 0.026596810706114 * b * b
    t112 = (
        0.027493550848847 * s10**2 * s20
        + 0.16496130509308 * s10 * (s11c * s21c + s11s * s21s)
        - 0.013746775424423 * s20 * (s11c**2 + s11s**2)
        + 0.04124032627327 * s22c * (s11c**2 - s11s**2)
        + 0.08248065254654 * s11c * s11s * s22s
    )
    t123 = (
        -0.016836292699234 * s20 * (s10 * s30 + s11c * s31c + s11s * s31s)
        - 0.067345170796937 * s10 * (s21c * s31c + s21s * s31s)
        - 0.084181463496172 * s10 * (s22c * s32c + s22s * s32s)
        + 0.033672585398469 * s30 * (s11c * s21c + s11s * s21s)
        - 0.168362926992344
        * (s11c * s21c * s32c + s11c * s21s * s32s + s11s * s21c * s32s - s11s * s21s * s32c)
        + 0.008418146349617
        * (s11c * s22c * s31c + s11c * s22s * s31s + s11s * s22s * s31c - s11s * s22c * s31s)
        - 0.042090731748086
        * (s11c * s22c * s33c + s11c * s22s * s33s + s11s * s22c * s33s - s11s * s22s * s33c)
    )
    t233 = (
        0.008572620635186 * s20 * s30**2
        + 0.009644198214584 * s20 * (s31c**2 + s31s**2)
        - 0.026789439484956 * s20 * (s33c**2 + s33s**2)
        + 0.025717861905558 * s30 * (s21c * s31c + s21s * s31s)
        - 0.12858930952779 * s30 * (s22c * s32c + s22s * s32s)
        + 0.019288396429168 * s22c * (s31c**2 - s31s**2)
        + 0.038576792858337 * s22s * s31c * s31s
        + 0.192883964291685
        * (s21c * s31c * s32c + s21c * s31s * s32s + s21s * s31c * s32s - s21s * s31s * s32c)
        + 0.321473273819474
        * (s21c * s32c * s33c - s21s * s32s * s33c + s21c * s32s * s33s + s21s * s32c * s33s)
        - 0.032147327381947
        * (s22c * s31c * s33c - s22s * s31s * s33c + s22c * s31s * s33s + s22s * s31c * s33s)
    )
    t134 = (
        0.004860219061029 * s10 * s30 * s40
        - 0.003645164295772 * s40 * (s11c * s31c + s11s * s31s)
        + 0.024301095305146 * s30 * (s11c * s41c + s11s * s41s)
        + 0.036451642957719 * s10 * (s31c * s41c + s31s * s41s)
        - 0.036451642957719
        * (s11c * s32c * s41c + s11c * s32s * s41s + s11s * s32s * s41c - s11s * s32c * s41s)
        + 0.072903285915437 * s10 * (s32c * s42c + s32s * s42s)
        + 0.018225821478859
        * (s11c * s31c * s42c + s11c * s31s * s42s + s11s * s31c * s42s - s11s * s31s * s42c)
        - 0.006075273826286
        * (s11c * s33c * s42c + s11c * s33s * s42s + s11s * s33s * s42c - s11s * s33c * s42s)
        + 0.08505383356801 * s10 * (s33c * s43c + s33s * s43s)
        + 0.25516150070403
        * (s11c * s32c * s43c + s11c * s32s * s43s + s11s * s32c * s43s - s11s * s32s * s43c)
        + 0.042526916784005
        * (s11c * s33c * s44c + s11c * s33s * s44s + s11s * s33c * s44s - s11s * s33s * s44c)
    )
    return [four, five, t112, t123, t233, t134]


def neighbours(positions, cell, i, cutoff):
    """Every (vector, j) with 0 < |vector| <= cutoff by brute force over images."""
    spacing = 1.0 / np.linalg.norm(np.linalg.inv(cell), axis=0)
    n = np.ceil(cutoff / spacing).astype(int) + 1
    grid = np.stack(np.meshgrid(*[np.arange(-k, k + 1) for k in n], indexing="ij"), -1).reshape(
        -1, 3
    )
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
                        S[:, l, m] += (
                            K * np.polyval(A_TABLE[(l, m)], u[2]) * (u[0] + 1j * u[1]) ** m
                        )
        out.append(
            (qr, S, np.array(ks).reshape(-1, model["na"] + 1), np.array(units).reshape(-1, 3))
        )
    return out


def reference_rows(model, numbers, positions, cell):
    rows = []
    for qr, S, _, _ in reference_parts(model, numbers, positions, cell):
        blocks = []
        for n in range(model["na"] + 1):
            values = [
                WEIGHTS[l - 1][0] * S[n, l, 0].real ** 2
                + sum(WEIGHTS[l - 1][m] * abs(S[n, l, m]) ** 2 for m in range(1, l + 1))
                for l in range(1, model["lmax"] + 1)
            ]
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
    assert (calc.n_max_radial, calc.n_max_angular, calc.l_max) == (
        model["nr"],
        model["na"],
        model["lmax"],
    )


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
    path.write_text(
        model_text(
            symbols=("Cu", "Ag"), n_max=(2, 1), basis=(3, 4), l_max=(8, 0, 0), scaler=np.ones(dim)
        )
    )
    model = read_model(path)
    positions, cell = random_triclinic(rng, 5, scale=4.0)
    numbers = [29, 47, 29, 47, 47]
    rows = calculator(path).compute(*batch([(numbers, positions, cell)]))
    for row, (_, _, ks, units) in zip(
        rows, reference_parts(model, numbers, positions, cell), strict=True
    ):
        cosines = np.clip(units @ units.T, -1, 1)
        for l in range(1, 9):
            expected = (
                (2 * l + 1)
                / (4 * np.pi)
                * np.einsum("jn,kn,jk->n", ks, ks, eval_legendre(l, cosines))
            )
            got = row[3 + (l - 1) * 2 : 3 + l * 2]
            np.testing.assert_allclose(
                got, expected, rtol=1e-9, atol=1e-12 * np.abs(expected).max()
            )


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
        np.testing.assert_allclose(
            calc.compute(*batch([(numbers, positions @ rot.T, cell @ rot.T)])), rows, **tol
        )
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
    np.testing.assert_allclose(
        big, np.tile(rows, (len(shifts), 1)), rtol=1e-10, atol=1e-11 * np.abs(rows).max()
    )


# ------------------------------------------------------------ graph strategies


def test_per_structure_and_whole_batch_graphs_give_identical_rows(rng):
    p1, c1 = rock_salt(4.21, rng, 0.3)
    p2, c2 = random_triclinic(rng, 7, scale=4.5)
    p3, c3 = random_triclinic(rng, 3, scale=3.0)
    structures = [
        ([12] * 4 + [8] * 4, p1, c1),
        ([], np.zeros((0, 3)), np.eye(3) * 5),
        ([8, 12, 8, 8, 12, 12, 8], p2, c2),
        ([12, 8, 12], p3, c3),
    ]
    args = batch(structures)
    results = [calculator(MODELS[4], threads).compute(*args) for threads in (0, 1, 2, 4)]
    for other in results[1:]:
        assert np.array_equal(results[0], other)
    alone = calculator(MODELS[4]).compute(*batch(structures[2:3]))
    assert np.array_equal(results[0][8:15], alone)


def test_batch_rows_equal_the_structures_one_by_one(rng):
    """Both paths search structure by structure in blocks of neighbour rows (a
    1372-atom structure of about 60,000 entries spans two): a batch's rows
    are those of its structures computed alone."""
    numbers, positions, cell = helpers.fcc(3.615, 7)
    large = (numbers, positions + rng.normal(0.0, 0.05, positions.shape), cell)
    p2, c2 = random_triclinic(rng, 7, scale=4.5)
    structures = [
        ([29] * 7, p2, c2),
        large,
        ([], np.zeros((0, 3)), np.eye(3) * 5),
        ([29] * 7, p2, c2),
    ]
    for threads in (0, 1, 2):
        calc = calculator(MODELS[3], threads)
        rows = calc.compute(*batch(structures))
        alone = np.concatenate([calc.compute(*batch([s])) for s in structures])
        assert rows.shape == (7 + 1372 + 7, calc.feature_count)
        assert np.array_equal(rows, alone)
    assert np.array_equal(rows[:7], rows[-7:])


SINGULAR = helpers.SINGULAR_CELL


def mode_batch(rng, layout):
    """Structures named by letters: r rock salt, t triclinic, n rock salt with a
    NaN position, e empty with a singular cell, o empty with a cubic cell."""
    structures = []
    for kind in layout:
        if kind in "rn":
            p, c = rock_salt(4.21, rng, 0.3)
            if kind == "n":
                p[3, 1] = np.nan
            structures.append(([12] * 4 + [8] * 4, p, c))
        elif kind == "t":
            p, c = random_triclinic(rng, 5, scale=4.5)
            structures.append(([8, 12, 12, 8, 8], p, c))
        else:
            structures.append(([], np.zeros((0, 3)), SINGULAR if kind == "e" else np.eye(3) * 5))
    return batch(structures)


# Whatever the graph mode, the structures are judged in batch order: an empty
# structure's cell is checked like any other.
@pytest.mark.parametrize("threads", [0, 1, 3])
@pytest.mark.parametrize(
    "layout, message",
    [
        ("ret", "cell matrix is singular"),
        ("ert", "cell matrix is singular"),
        ("rte", "cell matrix is singular"),
        ("ren", "cell matrix is singular"),
        ("rne", "positions must be finite"),
    ],
)
def test_graph_modes_refuse_the_same_batches(rng, threads, layout, message):
    with pytest.raises(ValueError) as info:
        calculator(MODELS[4], threads).compute(*mode_batch(rng, layout))
    assert str(info.value) == message


@pytest.mark.parametrize("layout", ["rot", "ort", "rto", "ee", "o"])
def test_graph_modes_accept_the_same_batches(layout):
    args = mode_batch(np.random.default_rng(5), layout)
    rows = [calculator(MODELS[4], threads).compute(*args) for threads in (0, 1, 3)]
    assert rows[0].shape == (len(args[0]), 55)
    assert np.array_equal(rows[0], rows[1]) and np.array_equal(rows[0], rows[2])


# ----------------------------------------------------------------- edge cases


def single_atom_row(path, offset, numbers=(29, 29), edge=20.0):
    positions = np.array([[0.0, 0.0, 0.0], offset])
    return calculator(path).compute(*batch([(list(numbers), positions, np.eye(3) * edge)]))


def test_isolated_atom_and_coincident_atoms_give_zero_rows(tmp_path):
    path = tmp_path / "m.txt"
    path.write_text(model_text(l_max=(4, 1, 1, 1, 1, 1, 1)))
    assert not single_atom_row(path, [9.0, 0, 0]).any()  # 9 > cutoff 4, edge 20
    assert not single_atom_row(path, [0.0, 0, 0]).any()  # d2 = 0 is skipped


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
        np.testing.assert_allclose(
            row[3 + (l - 1) * 3 : 3 + l * 3], WEIGHTS[l - 1][0] * (K * a_l0) ** 2, rtol=1e-13
        )
    # The 5-body block follows the eight order blocks.
    np.testing.assert_allclose(row[3 + 8 * 3 :], 0.026596810706114 * K**4, rtol=1e-13)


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
    radial[:, :, 1] = 1.0  # pair (0, 1): centre Cu, neighbour Ag
    radial[:, :, 2] = -2.0  # pair (1, 0)
    path.write_text(
        model_text(
            symbols=("Cu", "Ag"),
            coefficients={"radial": radial.reshape(-1)},
            scaler=np.ones(3 + 4 * 3),
        )
    )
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


# ------------------------------------------------------------- reader errors

BASE_LINES = [
    "nep4 2 Cu Ag",
    "cutoff 4.0 3.0 30 20",
    "n_max 2 2",
    "basis_size 3 3",
    "l_max 4 0 0",
    "ANN 3 0",
]


def base_model(**changes):
    """The base model text with header lines replaced (index -> line, None drops it)."""
    text = model_text(symbols=("Cu", "Ag"))
    lines = text.splitlines()
    assert lines[:6] == BASE_LINES
    head, params = lines[:6], lines[6:]
    for index, line in changes.items():
        head[int(index[1:])] = line
    return "\n".join([line for line in head if line is not None] + params) + "\n"


def header_only(*lines):
    return "\n".join(lines) + "\n"


TWO_LAYER_V4 = (
    "nep4 1 Cu\ncutoff 4 3 30 20\nn_max 0 0\nbasis_size 0 0\nl_max 0 0 0\n"
    "ANN 2147483647 2147483647\n"
)
MANY_TYPES = " ".join(["H"] * 6000)

# In the order the reader runs its checks.
READER_ERRORS = [
    ("empty", "", ValueError, "invalid NEP model header"),
    ("comments only", "# nothing\n\n   # here\n", ValueError, "invalid NEP model header"),
    ("two header tokens", base_model(l0="nep4 2"), ValueError, "invalid NEP model header"),
    ("not nep", base_model(l0="pen4 2 Cu Ag"), ValueError, "invalid NEP model header"),
    ("bare nep", base_model(l0="nep 2 Cu Ag"), ValueError, "invalid NEP version: "),
    ("version letter", base_model(l0="nep_zbl 2 Cu Ag"), ValueError, "invalid NEP version: _"),
    (
        "version 1 of nep10",
        base_model(l0="nep10 2 Cu Ag"),
        ValueError,
        "unsupported NEP model version",
    ),
    ("version 6", base_model(l0="nep6 2 Cu Ag"), ValueError, "unsupported NEP model version"),
    (
        "dipole",
        base_model(l0="nep4_dipole 2 Cu Ag"),
        ValueError,
        "NepCalculator currently supports ordinary NEP descriptors only",
    ),
    (
        "spin",
        base_model(l0="nep3spin 2 Cu Ag"),
        ValueError,
        "NepCalculator currently supports ordinary NEP descriptors only",
    ),
    (
        "charge",
        base_model(l0="nep5_charge 2 Cu Ag"),
        ValueError,
        "NepCalculator currently supports ordinary NEP descriptors only",
    ),
    (
        "polar",
        base_model(l0="nep4polar 2 Cu Ag"),
        ValueError,
        "NepCalculator currently supports ordinary NEP descriptors only",
    ),
    (
        "type count text",
        base_model(l0="nep4 two Cu Ag"),
        ValueError,
        "invalid number of NEP atom types: two",
    ),
    (
        "type count 0",
        base_model(l0="nep4 0 Cu Ag"),
        ValueError,
        "NEP model header has an invalid atom type list",
    ),
    (
        "type count short",
        base_model(l0="nep4 3 Cu Ag"),
        ValueError,
        "NEP model header has an invalid atom type list",
    ),
    (
        "type count int32 max",
        base_model(l0="nep4 2147483647 Cu Ag"),
        ValueError,
        "NEP model header has an invalid atom type list",
    ),
    (
        "unknown element",
        base_model(l0="nep4 2 Cu Xx"),
        ValueError,
        "unknown element in NEP model: Xx",
    ),
    (
        "lower-case element",
        base_model(l0="nep4 2 cu Ag"),
        ValueError,
        "unknown element in NEP model: cu",
    ),
    ("header only", header_only("nep4 1 Cu"), ValueError, "unexpected end of NEP model"),
    (
        "zbl without cutoff",
        header_only("nep4 1 Cu", "zbl anything at all"),
        ValueError,
        "unexpected end of NEP model",
    ),
    (
        "spin cutoff",
        base_model(l1="spin_cutoff 4 3 30 20"),
        ValueError,
        "spin NEP descriptors are not supported by NepCalculator",
    ),
    (
        "missing cutoff",
        base_model(l1="cutoffs 4.0 3.0 30 20"),
        ValueError,
        "NEP model is missing cutoff",
    ),
    (
        "zbl then no cutoff",
        base_model(l1="zbl 1 2\nn_max 2 2"),
        ValueError,
        "NEP model is missing cutoff",
    ),
    (
        "six cutoff tokens",
        base_model(l1="cutoff 4 3 4 3 30"),
        ValueError,
        "NEP cutoff line has an invalid number of values",
    ),
    ("nan cutoff", base_model(l1="cutoff nan 3.0 30 20"), ValueError, "invalid radial cutoff: nan"),
    (
        "inf angular cutoff",
        base_model(l1="cutoff 4 inf 30 20"),
        ValueError,
        "invalid angular cutoff: inf",
    ),
    (
        "overflowing cutoff",
        base_model(l1="cutoff 1e999 3 30 20"),
        ValueError,
        "invalid radial cutoff: 1e999",
    ),
    (
        "cutoff with a suffix",
        base_model(l1="cutoff 4.0A 3 30 20"),
        ValueError,
        "invalid radial cutoff: 4.0A",
    ),
    (
        "zero cutoff",
        base_model(l1="cutoff 0 3.0 30 20"),
        ValueError,
        "NEP cutoffs must be positive",
    ),
    (
        "negative type cutoff",
        base_model(l1="cutoff 4 3 4 -3 30 20"),
        ValueError,
        "NEP cutoffs must be positive",
    ),
    (
        "no n_max",
        header_only("nep4 1 Cu", "cutoff 4 3 30 20"),
        ValueError,
        "unexpected end of NEP model",
    ),
    ("short n_max", base_model(l2="n_max 2"), ValueError, "invalid NEP n_max line"),
    ("misspelt n_max", base_model(l2="nmax 2 2"), ValueError, "invalid NEP n_max line"),
    ("decimal n_max", base_model(l2="n_max 4.0 2"), ValueError, "invalid radial n_max: 4.0"),
    (
        "angular n_max beyond int32",
        base_model(l2="n_max 2 2147483648"),
        ValueError,
        "invalid angular n_max: 2147483648",
    ),
    (
        "no basis_size",
        header_only("nep4 1 Cu", "cutoff 4 3 30 20", "n_max 1 1"),
        ValueError,
        "unexpected end of NEP model",
    ),
    (
        "long basis_size",
        base_model(l3="basis_size 3 3 3"),
        ValueError,
        "invalid NEP basis_size line",
    ),
    (
        "radial basis text",
        base_model(l3="basis_size x 3"),
        ValueError,
        "invalid radial basis size: x",
    ),
    (
        "angular basis exponent",
        base_model(l3="basis_size 3 1e1"),
        ValueError,
        "invalid angular basis size: 1e1",
    ),
    ("short l_max", base_model(l4="l_max 4 0"), ValueError, "invalid NEP l_max line"),
    ("l_max text", base_model(l4="l_max four 0 0"), ValueError, "invalid l_max: four"),
    ("l_max 9", base_model(l4="l_max 9 0 0"), ValueError, "NEP l_max must be in [0, 8]"),
    ("l_max -1", base_model(l4="l_max -1 0 0"), ValueError, "NEP l_max must be in [0, 8]"),
    ("flag text", base_model(l4="l_max 4 2 yes"), ValueError, "invalid NEP angular flag: yes"),
    (
        "negative n_max",
        base_model(l2="n_max -1 2"),
        ValueError,
        "invalid NEP descriptor dimensions",
    ),
    (
        "negative basis",
        base_model(l3="basis_size 3 -1"),
        ValueError,
        "invalid NEP descriptor dimensions",
    ),
    (
        "D 257",
        base_model(l2="n_max 256 0", l4="l_max 0 0 0"),
        ValueError,
        "invalid NEP descriptor dimensions",
    ),
    (
        "n_max int32 max",
        base_model(l2="n_max 2147483647 0", l4="l_max 0 0 0"),
        ValueError,
        "invalid NEP descriptor dimensions",
    ),
    (
        "angular blocks wrap",
        base_model(l2="n_max 0 2147483647", l4="l_max 2 0 0"),
        ValueError,
        "invalid NEP descriptor dimensions",
    ),
    (
        "no ANN",
        header_only("nep4 1 Cu", "cutoff 4 3 30 20", "n_max 1 1", "basis_size 1 1", "l_max 2 0 0"),
        ValueError,
        "unexpected end of NEP model",
    ),
    ("ANN misspelt", base_model(l5="NN 3 0"), ValueError, "invalid NEP ANN line"),
    ("ANN text", base_model(l5="ANN x 0"), ValueError, "invalid NEP first hidden layer size: x"),
    (
        "ANN second text",
        base_model(l5="ANN 3 -"),
        ValueError,
        "invalid NEP second hidden layer size: -",
    ),
    ("ANN zero", base_model(l5="ANN 0 0"), ValueError, "invalid NEP ANN sizes"),
    ("ANN negative", base_model(l5="ANN 3 -1"), ValueError, "invalid NEP ANN sizes"),
    (
        "two layers v3",
        base_model(l0="nep3 2 Cu Ag", l5="ANN 30 10"),
        ValueError,
        "unsupported two-layer NEP model",
    ),
    (
        "two layers v5",
        base_model(l0="nep5 2 Cu Ag", l5="ANN 30 10"),
        ValueError,
        "unsupported two-layer NEP model",
    ),
    ("bad parameter", base_model() + "1.0 abc\n", ValueError, "invalid NEP parameter: abc"),
    ("nan parameter", base_model() + "nan\n", ValueError, "invalid NEP parameter: nan"),
    (
        "network too large",
        TWO_LAYER_V4.replace("1 Cu", "2 Cu Ag"),
        OverflowError,
        "NEP network is too large",
    ),
    (
        "radial coefficients too large",
        header_only(
            f"nep4 6000 {MANY_TYPES}",
            "cutoff 4 3 30 20",
            "n_max 255 0",
            "basis_size 2147483647 0",
            "l_max 0 0 0",
            "ANN 1 0",
            "1 2 3",
        ),
        OverflowError,
        "NEP radial coefficients is too large",
    ),
    (
        "angular coefficients too large",
        header_only(
            f"nep4 6000 {MANY_TYPES}",
            "cutoff 4 3 30 20",
            "n_max 0 254",
            "basis_size 0 2147483647",
            "l_max 1 0 0",
            "ANN 1 0",
            "1 2 3",
        ),
        OverflowError,
        "NEP angular coefficients is too large",
    ),
    (
        "overflow reported after a bad parameter",
        header_only(
            f"nep4 6000 {MANY_TYPES}",
            "cutoff 4 3 30 20",
            "n_max 255 0",
            "basis_size 2147483647 0",
            "l_max 0 0 0",
            "ANN 1 0",
            "1 x 3",
        ),
        ValueError,
        "invalid NEP parameter: x",
    ),
    (
        "one value short",
        model_text(symbols=("Cu", "Ag"), missing=1),
        ValueError,
        "NEP model parameter block is truncated",
    ),
    (
        "huge basis, tiny block",
        base_model(l3="basis_size 2147483647 2147483647"),
        ValueError,
        "NEP model parameter block is truncated",
    ),
    (
        "huge network, tiny block",
        TWO_LAYER_V4,
        ValueError,
        "NEP model parameter block is truncated",
    ),
    (
        "angular n_max bound, truncated block",
        base_model(l2="n_max 2 256", l4="l_max 0 0 0"),
        ValueError,
        "NEP model parameter block is truncated",
    ),
    *[
        (f"{item} beyond its bound", text, ValueError, message)
        for item, text, message in [
            (
                "types",
                model_text(
                    symbols=("H",) * 119,
                    head="nep3",
                    n_max=(0, 0),
                    basis=(0, 0),
                    l_max=(0, 0, 0),
                    ann=(1, 0),
                ),
                "NEP number of atom types must be in [1, 118]",
            ),
            (
                "angular n_max",
                model_text(n_max=(2, 256), basis=(1, 0), l_max=(0, 0, 0)),
                "NEP angular n_max must be in [0, 255]",
            ),
            (
                "radial basis",
                model_text(n_max=(1, 0), basis=(256, 0), l_max=(0, 0, 0)),
                "NEP radial basis size must be in [0, 255]",
            ),
            (
                "angular basis",
                model_text(n_max=(1, 1), basis=(0, 256), l_max=(0, 0, 0)),
                "NEP angular basis size must be in [0, 255]",
            ),
        ]
    ],
]


@pytest.mark.parametrize(
    "text, error, message",
    [case[1:] for case in READER_ERRORS],
    ids=[case[0] for case in READER_ERRORS],
)
def test_reader_messages(tmp_path, text, error, message):
    path = tmp_path / "model.txt"
    path.write_text(text)
    with pytest.raises(error) as info:
        calculator(path)
    assert str(info.value) == message


def accepted(tmp_path, text):
    path = tmp_path / "model.txt"
    path.write_bytes(text.encode())
    return calculator(path)


def test_comments_blank_lines_crlf_and_a_last_line_without_newline(tmp_path, rng):
    plain = accepted(tmp_path, base_model())
    noisy_lines = []
    for i, line in enumerate(base_model().splitlines()):
        noisy_lines += [f"{line}   # note {i}", "", "  # only a comment", "\t"]
    noisy = accepted(tmp_path, "\r\n".join(noisy_lines).rstrip())
    structure = ([29, 47, 47], *random_triclinic(rng, 3, scale=4.0))
    assert np.array_equal(plain.compute(*batch([structure])), noisy.compute(*batch([structure])))


@pytest.mark.parametrize(
    "changes, check",
    [
        (dict(head="nep4_zbl"), lambda c: c.feature_count == 3 + 4 * 3),
        (dict(zbl="zbl"), lambda c: c.radial_cutoff == 4.0),
        (
            dict(cutoff="cutoff 4.0 3.0 5.0 2.0 30 20"),
            lambda c: (c.radial_cutoff, c.angular_cutoff) == (5.0, 3.0),
        ),
        (
            dict(cutoff="cutoff +4e0 0x1.8p1 30 20"),
            lambda c: (c.radial_cutoff, c.angular_cutoff) == (4.0, 3.0),
        ),
        (dict(l_max=(4, 2, 1)), lambda c: c.feature_count == 3 + 6 * 3),
        (dict(l_max=(4, 0, 0, 0, 0, 0, 0, 7, 8, 9)), lambda c: c.feature_count == 3 + 4 * 3),
        (dict(l_max=(0, 1, 1, 0, 0, 0, 1)), lambda c: c.feature_count == 3 + 3 * 3),
    ],
)
def test_accepted_header_variants(tmp_path, changes, check):
    assert check(accepted(tmp_path, model_text(symbols=("Cu", "Ag"), **changes)))


def test_integer_fields_take_a_sign_and_leading_zeros(tmp_path):
    calc = accepted(tmp_path, base_model(l2="n_max +2 002"))
    assert (calc.n_max_radial, calc.n_max_angular) == (2, 2)


def test_d_256_is_accepted_and_extra_values_ignored(tmp_path):
    text = model_text(n_max=(255, 0), basis=(0, 0), l_max=(0, 0, 0), extra=5)
    assert accepted(tmp_path, text).feature_count == 256


# Every count that sizes the working arrays of a call is bounded; each bound
# is accepted. (The radial n_max is held to 255 by D <= 256 first.)
@pytest.mark.parametrize(
    "changes, sizes",
    [
        (
            dict(symbols=("H",) * 118, head="nep3", n_max=(0, 0), basis=(0, 0), ann=(1, 0)),
            (118, 0, 0, 0, 0),
        ),
        (dict(n_max=(2, 255), basis=(1, 0)), (1, 2, 255, 1, 0)),
        (dict(n_max=(1, 0), basis=(255, 0)), (1, 1, 0, 255, 0)),
        (dict(n_max=(1, 1), basis=(0, 255)), (1, 1, 1, 0, 255)),
    ],
)
def test_counts_at_their_bounds_load_and_compute(tmp_path, changes, sizes):
    calc = accepted(tmp_path, model_text(l_max=(0, 0, 0), **changes))
    types, nr, na, br, ba = sizes
    model = read_model(tmp_path / "model.txt")
    assert (model["types"], model["nr"], model["na"], model["br"], model["ba"]) == sizes
    assert (len(calc.species), calc.n_max_radial, calc.n_max_angular) == (types, nr, na)
    z = calc.species[0]
    positions = np.array([[0.0, 0.0, 0.0], [1.1, 0.7, -0.4]])
    rows = calc.compute(*batch([([z, z], positions, np.eye(3) * 12.0)]))
    np.testing.assert_allclose(
        rows,
        reference_rows(model, [z, z], positions, np.eye(3) * 12.0),
        rtol=1e-11,
        atol=1e-11 * np.abs(rows).max(),
    )


def test_two_layer_version_4_is_accepted(tmp_path):
    text = model_text(symbols=("Cu", "Ag"), ann=(30, 10))
    assert accepted(tmp_path, text).feature_count == 3 + 4 * 3


@pytest.mark.parametrize("kind", ["missing", "directory", "device", "fifo", "empty", "nul"])
def test_unopenable_paths(tmp_path, kind):
    # A device would never end (/dev/zero), a FIFO without writer would block
    # the open; a NUL would name a different file.
    os.mkfifo(tmp_path / "fifo")
    path = {
        "missing": str(tmp_path / "nope.txt"),
        "directory": str(tmp_path),
        "device": "/dev/zero",
        "fifo": str(tmp_path / "fifo"),
        "empty": "",
        "nul": str(MODELS[4]) + "\0.bak",
    }[kind]
    options = _velnor.NepOptions()
    options.model_path = path
    options.num_threads = -1  # a model error wins over num_threads
    with pytest.raises(RuntimeError) as info:
        _velnor.NepCalculator(options)
    # The message is a C string: it ends where a NUL in the path stood.
    assert str(info.value) == "could not open NEP model: " + path.split("\0")[0]
    assert type(info.value) is RuntimeError


def test_default_options_fail_with_runtime_error():
    with pytest.raises(RuntimeError, match="^could not open NEP model: $"):
        _velnor.NepCalculator(_velnor.NepOptions())


# ------------------------------------------------------------- hostile files

HOSTILE_CHILD = textwrap.dedent("""
    import sys
    import _velnor
    for path in sys.argv[1:]:
        options = _velnor.NepOptions()
        options.model_path = path
        try:
            _velnor.NepCalculator(options)
            print("ok")
        except (ValueError, OverflowError, RuntimeError) as error:
            print(type(error).__name__, str(error)[:80].replace("\\n", " "))
""")


def run_hostile(paths):
    return run_limited(HOSTILE_CHILD, *paths, memory=1 << 31, timeout=120).stdout.splitlines()


def test_every_truncation_of_a_model_fails_cleanly(tmp_path):
    data = MODELS[4].read_bytes()
    cuts = sorted(
        set(
            list(range(0, 400, 7))
            + [i + 1 for i, b in enumerate(data) if b == 10][:12]
            + [len(data) - k for k in (1, 2, 9, 40, 400)]
        )
    )
    paths = []
    for cut in cuts:
        path = tmp_path / f"cut{cut}.txt"
        path.write_bytes(data[:cut])
        paths.append(path)
    for cut, line in zip(cuts, run_hostile(paths), strict=True):
        kind = line.split(" ", 1)[0]
        assert kind in ("ValueError", "ok"), (cut, line)
        if cut < len(data) - 40:
            assert kind == "ValueError", (cut, line)


def test_hostile_files_fail_cleanly(tmp_path, rng):
    cases = {
        "garbage": bytes(rng.integers(0, 256, 20000, dtype=np.uint8)),
        "nul bytes": b"nep4 1 Cu\x00\ncutoff 4 3 30 20\n",
        "nul in a value": base_model().encode()[:-1] + b"\x001\n",
        "many types": (
            "nep4 60000 " + " ".join(["Pu"] * 60000) + "\ncutoff 4 3 30 20\nn_max 8 8\n"
            "basis_size 8 8\nl_max 4 2 1\nANN 30 0\n1 2 3\n"
        ).encode(),
        "huge everything": (
            b"nep4 1 Cu\ncutoff 1e300 1e300 30 20\nn_max 255 0\n"
            b"basis_size 2147483647 2147483647\nl_max 0 0 0\nANN 2147483647 0\n" + b"1.5 " * 100000
        ),
        "long line": (
            b"nep4 1 Cu\ncutoff 4 3 30 20\nn_max 1 1\nbasis_size 1 1\nl_max 1 0 0\nANN 1 0\n"
            + b"9" * 5_000_000
        ),
        "deep comment": b"#" * 3_000_000 + b"\n" + base_model().encode(),
        # Complete and self-consistent: three million angular coefficients.
        "angular n_max of three million": model_text(
            n_max=(2, 3_000_000),
            basis=(3, 0),
            l_max=(0, 0, 0),
            coefficients=dict(angular=np.zeros(3_000_001)),
        ).encode(),
    }
    paths = []
    for name, data in cases.items():
        path = tmp_path / (name.replace(" ", "_") + ".txt")
        path.write_bytes(data)
        paths.append(path)
    lines = dict(zip(cases, run_hostile(paths), strict=True))
    assert lines["garbage"].startswith("ValueError")
    assert lines["nul bytes"].startswith("ValueError unknown element in NEP model: Cu")
    assert lines["nul in a value"].startswith("ValueError invalid NEP parameter:")
    assert lines["many types"] == "ValueError NEP model parameter block is truncated"
    assert lines["huge everything"] == "ValueError NEP model parameter block is truncated"
    assert lines["long line"].startswith("ValueError invalid NEP parameter: 999")
    assert lines["deep comment"] == "ok"
    assert (
        lines["angular n_max of three million"]
        == "ValueError NEP angular n_max must be in [0, 255]"
    )


# ------------------------------------------------------------ the calculator


def mgo_args(rng, copies=1):
    p, c = rock_salt(4.21, rng)
    return batch([([12] * 4 + [8] * 4, p, c)] * copies)


def test_num_threads_checked_after_the_model():
    options = _velnor.NepOptions()
    options.model_path = str(MODELS[4])
    options.num_threads = -1
    with pytest.raises(ValueError, match="^NEP num_threads must be non-negative$"):
        _velnor.NepCalculator(options)


def replace(args, index, value):
    args = list(args)
    args[index] = value
    return args


# In the order compute detects them.
COMPUTE_ERRORS = [
    (
        "positions shape",
        lambda a: replace(a, 1, a[1][:, :2]),
        ValueError,
        "invalid StructureBatch array shapes",
    ),
    (
        "lengths",
        lambda a: replace(a, 0, a[0][:-1]),
        ValueError,
        "StructureBatch arrays have inconsistent lengths",
    ),
    (
        "element in the last structure",
        lambda a: replace(
            a, 0, np.where(np.arange(len(a[0])) == len(a[0]) - 1, 1, a[0]).astype(np.int32)
        ),
        ValueError,
        "structure contains an element not present in the NEP model: 1",
    ),
    (
        "negative number",
        lambda a: replace(a, 0, np.full_like(a[0], -3)),
        ValueError,
        "structure contains an element not present in the NEP model: -3",
    ),
    (
        "offsets beyond the atoms",
        lambda a: replace(a, 4, np.array([0, 8, 17])),
        ValueError,
        "offsets do not describe the flattened arrays",
    ),
    (
        "decreasing offsets",
        lambda a: replace(a, 4, np.array([0, 17, 16])),
        ValueError,
        "offsets must be monotonic",
    ),
    (
        "offsets not from 0",
        lambda a: replace(a, 4, np.array([1, 8, 16])),
        ValueError,
        "offsets do not describe the flattened arrays",
    ),
    (
        "singular cell",
        lambda a: replace(a, 2, np.concatenate([a[2][:1], np.zeros((1, 3, 3))])),
        ValueError,
        "cell matrix is singular",
    ),
    (
        "non-finite position",
        lambda a: replace(a, 1, np.where(np.arange(48).reshape(16, 3) == 40, np.nan, a[1])),
        ValueError,
        "positions must be finite",
    ),
]


@pytest.mark.parametrize("threads", [0, 1])
@pytest.mark.parametrize(
    "make, error, message", [c[1:] for c in COMPUTE_ERRORS], ids=[c[0] for c in COMPUTE_ERRORS]
)
def test_compute_messages(rng, threads, make, error, message):
    calc = calculator(MODELS[4], threads)
    with pytest.raises(error) as info:
        calc.compute(*make(mgo_args(rng, 2)))
    assert str(info.value) == message


def test_absurd_model_cutoff_fails_cleanly_in_the_neighbour_search(tmp_path):
    path = tmp_path / "far.txt"
    path.write_text(model_text(cutoff="cutoff 1e300 1e300 30 20"))
    with pytest.raises(ValueError, match="needs more"):
        calculator(path).compute([29], [[0, 0, 0]], np.eye(3)[None] * 5, [[1, 1, 1]], [0, 1])


def test_unknown_element_wins_over_a_singular_cell(rng):
    args = mgo_args(rng, 2)
    args = replace(args, 2, np.zeros((2, 3, 3)))
    args = replace(args, 0, np.full(16, 47, np.int32))
    with pytest.raises(ValueError, match="not present in the NEP model: 47$"):
        calculator(MODELS[4]).compute(*args)


def test_empty_batches(rng):
    calc = calculator(MODELS[4])
    empty = (
        np.zeros(0, np.int32),
        np.zeros((0, 3)),
        np.zeros((0, 3, 3)),
        np.zeros((0, 3), np.int32),
        np.array([0]),
    )
    assert calc.compute(*empty).shape == (0, 55)
    control = _velnor.ComputeControl()
    control.cancel()
    assert calc.compute(*empty, control=control).shape == (0, 55)  # no test point without atoms


@pytest.mark.parametrize("threads", [0, 1, 3])
def test_cancel_before_the_call_keeps_the_counters(rng, threads):
    control = _velnor.ComputeControl()
    control.reset(7)
    control.cancel()
    with pytest.raises(_velnor.CancelledError, match="^descriptor computation cancelled$"):
        calculator(MODELS[4], threads).compute(*mgo_args(rng, 3), control=control)
    assert (control.cancelled(), control.completed(), control.total()) == (True, 0, 7)


@pytest.mark.parametrize("threads", [0, 1])
def test_control_is_only_read(rng, threads):
    control = _velnor.ComputeControl()
    control.reset(5)
    calc = calculator(MODELS[4], threads)
    rows = calc.compute(*mgo_args(rng, 2), control=control)
    assert (control.cancelled(), control.completed(), control.total()) == (False, 0, 5)
    assert rows.shape == (16, 55)


@pytest.mark.parametrize("threads", [0, 1])
def test_cancel_from_another_thread(threads):
    rng = np.random.default_rng(3)
    structures = []
    for _ in range(40):
        p, c = displaced_fcc(3.615, 5, rng)
        structures.append(([29] * len(p), p, c))
    args = batch(structures)
    calc = calculator(MODELS[3], threads)
    start = time.perf_counter()
    calc.compute(*args)
    full = time.perf_counter() - start
    control = _velnor.ComputeControl()
    outcome = {}

    def work():
        try:
            calc.compute(*args, control=control)
            outcome["result"] = "finished"
        except _velnor.CancelledError as error:
            outcome["result"] = str(error)

    worker = threading.Thread(target=work)
    worker.start()
    # The call counts nothing before it ends, so nothing shows it under way;
    # a tenth of its serial time puts the cancel inside it.
    time.sleep(full / 10)
    control.cancel()
    worker.join()
    assert outcome["result"] == "descriptor computation cancelled"
    assert control.completed() == 0


# -------------------------------------------------------------- Python class


def test_class_members_and_property_rules(tmp_path):
    members = [name for name in vars(_velnor.NepCalculator) if not name.startswith("_")]
    assert members == [
        "feature_count",
        "species",
        "model_path",
        "radial_cutoff",
        "angular_cutoff",
        "n_max_radial",
        "n_max_angular",
        "l_max",
        "close",
        "closed",
        "compute",
    ]
    options = _velnor.NepOptions()
    options.model_path = str(MODELS[4])
    calc = _velnor.NepCalculator(options)
    options.model_path = "elsewhere"
    assert calc.model_path == str(MODELS[4])
    species = calc.species
    species.append(1)
    assert calc.species == [12, 8] and calc.species is not calc.species
    for name in ("model_path", "feature_count", "l_max"):
        with pytest.raises(AttributeError):
            setattr(calc, name, 1)
    with pytest.raises(AttributeError):
        calc.extra = 1
    assert isinstance(calc.radial_cutoff, float) and isinstance(calc.n_max_radial, int)


@pytest.mark.parametrize(
    "argument", [None, "path", _velnor.MtpOptions() if hasattr(_velnor, "MtpOptions") else 1]
)
def test_constructor_takes_only_nep_options(argument):
    with pytest.raises(TypeError):
        _velnor.NepCalculator(argument)


def test_subclassed_options_and_keyword_compute(rng):
    class Mine(_velnor.NepOptions):
        pass

    options = Mine()
    options.model_path = str(MODELS[4])
    calc = _velnor.NepCalculator(options)
    numbers, positions, cells, pbc, offsets = mgo_args(rng)
    rows = calc.compute(
        numbers=numbers.tolist(),
        positions=positions,
        cells=cells,
        pbc=pbc,
        offsets=offsets,
        control=None,
    )
    assert np.array_equal(rows, calc.compute(numbers, positions, cells, pbc, offsets))
    with pytest.raises(TypeError):
        calc.compute(numbers, positions, cells, pbc)
    with pytest.raises(TypeError):
        calc.compute(numbers, positions, cells, pbc, offsets, control="no")
