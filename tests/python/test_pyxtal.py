"""PyXtal-convention SO3 power spectrum and SO4 bispectrum (compute_pyxtal)."""

import functools
import itertools
import threading

import numpy as np
import pytest
from scipy.special import ive, sph_harm_y, spherical_in
from sympy import Rational
from sympy.physics.wigner import clebsch_gordan as sympy_cg

import _velnor
import helpers
from helpers import make_batch

# SymPy's exact Clebsch-Gordan values call a deprecated mpmath helper.
pytestmark = pytest.mark.filterwarnings("ignore:bitcount function is deprecated:DeprecationWarning")

NAN = float("nan")
INF = float("inf")


# ---------------------------------------------------------------- fixtures


def random_structure(rng, n, scale=4.0, species=(1, 6, 8)):
    return helpers.random_structure(rng, n, species, scale=scale, shear=0.2, dtype=np.int64)


def pyxtal(structures, **kwargs):
    return _velnor.compute_pyxtal(*make_batch(structures), **kwargs)


def neighbor_images(positions, cell, i, cutoff, inclusive=False):
    """Vectors, atom indices and shifts of every image within `cutoff` of atom i
    (self image excluded)."""
    spacing = 1.0 / np.linalg.norm(np.linalg.inv(cell), axis=0)
    reach = [int(np.ceil(cutoff / h)) + 1 for h in spacing]
    shifts = np.array(list(itertools.product(*[range(-m, m + 1) for m in reach])))
    vectors = (positions[None, :, :] + (shifts @ cell)[:, None, :] - positions[i]).reshape(-1, 3)
    atoms = np.tile(np.arange(len(positions)), len(shifts))
    image_shift = np.repeat(shifts, len(positions), axis=0)
    r = np.linalg.norm(vectors, axis=1)
    inside = r <= cutoff if inclusive else r < cutoff
    keep = inside & ~((atoms == i) & np.all(image_shift == 0, axis=1))
    return vectors[keep], atoms[keep], r[keep]


# ---------------------------------------------------------------- SO3 reference


def so3_basis(n_max, l_max, rc, alpha):
    """Quadrature nodes and T[n][p] with W = S^(-1/2) from eigh and S by Gauss-Legendre."""
    a = np.arange(1, n_max + 1)
    norm = np.sqrt(2 * rc ** (2 * a + 7) / ((2 * a + 7) * (2 * a + 5) * (2 * a + 6)))
    gx, gw = np.polynomial.legendre.leggauss(64)
    rr = rc * (gx + 1) / 2
    phi = (rc - rr[None, :]) ** (a[:, None] + 2) / norm[:, None]
    s = (phi * rr**2 * gw * rc / 2) @ phi.T
    lam, v = np.linalg.eigh(s)
    w = v @ np.diag(lam**-0.5) @ v.T
    n_points = 10 * (n_max + l_max + 1)
    i = np.arange(1, n_points + 1)
    x = np.cos((2 * i - 1) * np.pi / (2 * n_points))
    r = rc * (x + 1) / 2
    weight = np.pi / n_points * rc / 2 * np.sqrt(1 - x * x) * r * r * np.exp(-alpha * r * r)
    g = w @ ((rc - r[None, :]) ** (a[:, None] + 2) / norm[:, None])
    return r, weight[None, :] * g


def so3_reference(
    numbers, positions, cell, n_max=3, l_max=3, cutoff=3.5, alpha=2.0, weight_on=False
):
    r_points, table = so3_basis(n_max, l_max, cutoff, alpha)
    rows = []
    for i in range(len(numbers)):
        d, atoms, r = neighbor_images(positions, cell, i, cutoff)
        c = np.zeros((n_max, l_max + 1, 2 * l_max + 1), complex)
        for dj, j, rj in zip(d, atoms, r, strict=True):
            z = float(numbers[j])
            if weight_on and numbers[j] != numbers[i]:
                z = -z
            theta, phi = np.arccos(dj[2] / rj), np.arctan2(dj[1], dj[0])
            e = 0.5 * (np.cos(np.pi * rj / cutoff) + 1) * np.exp(-alpha * rj * rj) * 4 * np.pi * z
            for l in range(l_max + 1):
                radial = table @ spherical_in(l, 2 * alpha * rj * r_points)
                q = np.sqrt(np.sqrt(8 * np.pi**2) / np.sqrt(2 * l + 1))
                for m in range(-l, l + 1):
                    c[:, l, m + l] += q * e * radial * sph_harm_y(l, m, theta, phi)
        rows.append(
            [
                np.sum((c[n, l] * np.conj(c[k, l])).real)
                for n in range(n_max)
                for k in range(n + 1)
                for l in range(l_max + 1)
            ]
        )
    return np.array(rows)


# ---------------------------------------------------------------- SO4 reference


@functools.cache
def cg_matrix(j1, j2, j):
    """C[m][(m1, m2)]: <j1/2 m1'; j2/2 m2' | j/2 m'> with 0-based doubled
    projections (sympy, exact)."""
    out = np.zeros((j + 1, (j1 + 1) * (j2 + 1)))
    for m in range(j + 1):
        for m1 in range(j1 + 1):
            for m2 in range(j2 + 1):
                if (2 * m1 - j1) + (2 * m2 - j2) == 2 * m - j:
                    out[m, m1 * (j2 + 1) + m2] = float(
                        sympy_cg(
                            Rational(j1, 2),
                            Rational(j2, 2),
                            Rational(j, 2),
                            Rational(2 * m1 - j1, 2),
                            Rational(2 * m2 - j2, 2),
                            Rational(2 * m - j, 2),
                        )
                    )
    return out


def u_matrices(d, rc, rmin0, rfac0, twoj):
    """The U recursion read straight from its formulas, as a list of (j+1)x(j+1) arrays."""
    r = np.linalg.norm(d)
    theta0 = rfac0 * np.pi * (r - rmin0) / (rc - rmin0)
    sp = np.sin(theta0) / r
    a = complex(np.cos(theta0), -d[2] * sp)
    b = complex(d[1] * sp, -d[0] * sp)
    us = [np.ones((1, 1), complex)]
    for j in range(1, twoj + 1):
        prev, cur = us[-1], np.zeros((j + 1, j + 1), complex)
        for mb in range(j // 2 + 1):
            for ma in range(j):
                cur[mb, ma] += np.sqrt((j - ma) / (j - mb)) * np.conj(a) * prev[mb, ma]
                cur[mb, ma + 1] = -np.sqrt((ma + 1) / (j - mb)) * np.conj(b) * prev[mb, ma]
        for mb in range(j // 2 + 1):
            for ma in range(j + 1):
                sign = 1 if (ma + mb) % 2 == 0 else -1
                cur[j - mb, j - ma] = sign * np.conj(cur[mb, ma])
        us.append(cur)
    return us


def triplets(twoj, diagonal=3, restricted=False):
    if twoj < 0:
        return []
    if restricted and diagonal == 2:
        return [(i, i, i) for i in range(twoj + 1)]
    out = []
    for j1 in range(twoj + 1):
        for j2 in range(j1 + 1):
            for j in range(j1 - j2, min(j1 + j2, twoj) + 1, 2):
                if not restricted or diagonal == 3:
                    keep = j >= j1
                elif diagonal == 1:
                    keep = j1 == j2
                else:
                    keep = True
                if keep:
                    out.append((j1, j2, j))
    return out


def so4_reference(
    numbers,
    positions,
    cell,
    kind=1,
    l_max=3,
    cutoff=3.5,
    twojmax=3,
    diagonal=3,
    weight_scale=1.0,
    weights=(),
    radii=(),
    rfac0=1.0,
    rmin0=0.0,
    rcutfac=1.0,
    normalize_u=False,
):
    twoj = max(twojmax, 0) if kind == 3 else 2 * l_max
    search = 2 * max(radii) * rcutfac if (kind == 3 and len(radii)) else cutoff
    rows = []
    for i in range(len(numbers)):
        self_weight = float(numbers[i]) if kind == 1 else 1.0
        total = [self_weight * np.eye(j + 1, dtype=complex) for j in range(twoj + 1)]
        d, atoms, r = neighbor_images(positions, cell, i, search, inclusive=True)
        for dj, j, rj in zip(d, atoms, r, strict=True):
            rc = rcutfac * (radii[i] + radii[j]) if len(radii) else cutoff
            if rj > rc or rj <= 1e-8:
                continue
            s = 1.0 if rj <= rmin0 else 0.5 * (np.cos(np.pi * (rj - rmin0) / (rc - rmin0)) + 1)
            w = float(numbers[j]) if kind == 1 else (weights[j] if len(weights) else weight_scale)
            for k, u in enumerate(u_matrices(dj, rc, rmin0, rfac0, twoj)):
                total[k] += s * w * u
        if normalize_u:
            total = [u * 4 * np.pi / np.sqrt(k + 1) for k, u in enumerate(total)]
        row = []
        for j1, j2, j in triplets(twoj, diagonal, kind == 3):
            if (j1 + j2 + j) % 2:
                row.append(0.0)
                continue
            c = cg_matrix(j1, j2, j)
            z = c @ np.kron(total[j1], total[j2]) @ c.T
            row.append(np.sum(np.conj(total[j]) * z).real)
        rows.append(row)
    return np.array(rows)


def assert_rows_close(actual, expected, tol=1e-10):
    scale = max(np.abs(expected).max(), 1e-300)
    assert actual.shape == expected.shape
    np.testing.assert_allclose(actual / scale, expected / scale, rtol=0, atol=tol)


# ---------------------------------------------------------------- SO3 values


@pytest.mark.parametrize(
    "n_max, l_max, cutoff, alpha, weight_on",
    [
        (3, 3, 3.5, 2.0, False),
        (2, 5, 3.0, 1.2, True),
        (5, 2, 4.0, 0.7, False),
        (1, 0, 3.2, 2.0, False),
    ],
)
def test_so3_against_scipy_reading(rng, n_max, l_max, cutoff, alpha, weight_on):
    structures = [random_structure(rng, 5), random_structure(rng, 3, scale=3.5)]
    out = pyxtal(
        structures, n_max=n_max, l_max=l_max, cutoff=cutoff, alpha=alpha, weight_on=weight_on
    )
    assert out.shape == (8, n_max * (n_max + 1) // 2 * (l_max + 1))
    reference = np.concatenate(
        [so3_reference(*s, n_max, l_max, cutoff, alpha, weight_on) for s in structures]
    )
    assert_rows_close(out, reference)


def test_so3_high_degree_bessel_stays_accurate(rng):
    # z = 2 alpha r r_p passes 1 ... 10 here; orders up to 10 need the
    # positive series above the argument (upward recurrence loses all digits).
    structure = random_structure(rng, 4, scale=3.0)
    out = pyxtal([structure], n_max=2, l_max=10, cutoff=3.0, alpha=0.6)
    assert_rows_close(out, so3_reference(*structure, 2, 10, 3.0, 0.6), tol=1e-9)


def test_so3_large_alpha_stays_finite():
    # 2 alpha r r_p passes 710, where i_l(z) overflows while exp(-alpha r^2)
    # exp(-alpha r_p^2) underflows; the reference uses the scaled
    # sqrt(pi / 2z) ive(l + 1/2, z) with exp(-alpha (r - r_p)^2).
    alpha, cutoff, n_max, l_max = 100.0, 3.5, 3, 3
    cell = np.eye(3) * 9.0
    positions = np.array([[0, 0, 0], [1.1, 0.4, 0.2], [0.2, -2.9, 0.3]])
    numbers = np.array([1, 6, 8])
    out = pyxtal([(numbers, positions, cell)], n_max=n_max, l_max=l_max, cutoff=cutoff, alpha=alpha)
    assert np.all(np.isfinite(out))
    r_points, table = so3_basis(n_max, l_max, cutoff, 0.0)  # no Gaussian in the table
    rows = []
    for i in range(3):
        d, atoms, r = neighbor_images(positions, cell, i, cutoff)
        c = np.zeros((n_max, l_max + 1, 2 * l_max + 1), complex)
        for dj, j, rj in zip(d, atoms, r, strict=True):
            theta, phi = np.arccos(dj[2] / rj), np.arctan2(dj[1], dj[0])
            e = 0.5 * (np.cos(np.pi * rj / cutoff) + 1) * 4 * np.pi * numbers[j]
            z = 2 * alpha * rj * r_points
            for l in range(l_max + 1):
                scaled = (
                    np.sqrt(np.pi / (2 * z))
                    * ive(l + 0.5, z)
                    * np.exp(-alpha * (rj - r_points) ** 2)
                )
                q = np.sqrt(np.sqrt(8 * np.pi**2) / np.sqrt(2 * l + 1))
                for m in range(-l, l + 1):
                    c[:, l, m + l] += q * e * (table @ scaled) * sph_harm_y(l, m, theta, phi)
        rows.append(
            [
                np.sum((c[n, l] * np.conj(c[k, l])).real)
                for n in range(n_max)
                for k in range(n + 1)
                for l in range(l_max + 1)
            ]
        )
    assert_rows_close(out, np.array(rows), tol=1e-9)


def test_so3_single_function_is_a_squared_sum():
    # n_max 1, l_max 0: S = W = [[1]] and the value is (sum_j q0 e_j R_j Y00)^2.
    cell = np.eye(3) * 9.0
    positions = [[0, 0, 0], [1.1, 0.3, 0], [0, -1.7, 0.4]]
    out = pyxtal([([6, 1, 8], positions, cell)], n_max=1, l_max=0, cutoff=3.0)
    assert out.shape == (3, 1)
    r_points, table = so3_basis(1, 0, 3.0, 2.0)
    for i in range(3):
        d, atoms, r = neighbor_images(np.array(positions, float), cell, i, 3.0)
        z = np.array([6, 1, 8])[atoms]
        e = 0.5 * (np.cos(np.pi * r / 3.0) + 1) * np.exp(-2.0 * r * r) * 4 * np.pi * z
        radial = np.array([table[0] @ spherical_in(0, 4.0 * rj * r_points) for rj in r])
        q0 = np.sqrt(8.885765876316732)
        assert out[i, 0] == pytest.approx(
            np.sum(q0 * e * radial * 0.28209479177387814) ** 2, rel=1e-12
        )


def test_so3_weight_on():
    cell = np.eye(3) * 10.0
    same = ([6, 6, 6], [[0, 0, 0], [1.2, 0, 0], [0, 1.4, 0.3]], cell)
    mixed = ([6, 6, 8], [[0, 0, 0], [1.2, 0, 0], [0, 1.4, 0.3]], cell)
    np.testing.assert_array_equal(pyxtal([same], weight_on=True), pyxtal([same]))
    on, off = pyxtal([mixed], weight_on=True), pyxtal([mixed])
    assert_rows_close(on, so3_reference(*map(np.asarray, mixed), weight_on=True))
    # Atom 0: one own and one foreign neighbour; the cross terms p(n, n', l) flip sign.
    assert not np.allclose(on[0], off[0])


def test_isolated_atoms_and_neighbors_at_the_cutoff_give_zero_rows():
    cell = np.eye(3) * 12.0
    structure = ([1, 1, 3], [[0, 0, 0], [3.5, 0, 0], [6, 6, 6]], cell)
    np.testing.assert_array_equal(pyxtal([structure], cutoff=3.5), 0.0)
    assert np.all(pyxtal([structure], cutoff=3.5000001)[:2, 0] > 0)


def test_images_of_the_centre_count():
    # One atom in a cube of edge 2 with cutoff 2.5: its six images at distance 2.
    structure = ([4], [[0.3, 0.1, 0.2]], np.eye(3) * 2.0)
    out = pyxtal([structure], cutoff=2.5)
    assert out[0, 0] > 0
    assert_rows_close(out, so3_reference(*map(np.asarray, structure), cutoff=2.5))


# ---------------------------------------------------------------- SO4 values


@pytest.mark.parametrize(
    "kwargs",
    [
        dict(kind=1, l_max=1),
        dict(kind=1, l_max=2, cutoff=3.0, rfac0=0.9, rmin0=0.4),
        dict(kind=2, l_max=2, weight_scale=0.7, normalize_u=True),
        dict(kind=3, twojmax=4, diagonal=3),
        dict(kind=3, twojmax=3, diagonal=0, rmin0=0.8),
        dict(kind=3, twojmax=5, diagonal=1),
        dict(kind=3, twojmax=4, diagonal=2),
    ],
)
def test_so4_against_sympy_reading(rng, kwargs):
    structures = [random_structure(rng, 4, scale=3.6), random_structure(rng, 3, scale=3.2)]
    out = pyxtal(structures, **kwargs)
    reference = np.concatenate([so4_reference(*s, **kwargs) for s in structures])
    assert_rows_close(out, reference)


def test_so4_weight_and_radius_lists(rng):
    structure = random_structure(rng, 5, scale=3.6)
    weights = list(rng.uniform(0.5, 2.0, 5))
    radii = list(rng.uniform(1.2, 1.8, 5))
    for kind in (2, 3):
        kwargs = dict(kind=kind, l_max=1, twojmax=3, cutoff=3.3, rcutfac=1.1, rmin0=0.3)
        out = pyxtal([structure], neighbor_weights=weights, neighbor_radii=radii, **kwargs)
        assert_rows_close(out, so4_reference(*structure, weights=weights, radii=radii, **kwargs))
    # kind 1 validates the weights but uses the atomic numbers.
    np.testing.assert_array_equal(
        pyxtal([structure], kind=1, l_max=1, neighbor_weights=weights),
        pyxtal([structure], kind=1, l_max=1),
    )


def test_radii_reach_beyond_cutoff_only_for_kind_3():
    # Pair cutoff rcutfac (R_i + R_j) = 4.0 covers the pair at 3.0, the graph
    # cutoff 3.5 as well; with cutoff 2.5 only kind 3 (graph 2 R_max rcutfac) sees it.
    structure = ([1, 1], [[0, 0, 0], [3.0, 0, 0]], np.eye(3) * 12.0)
    radii = [2.0, 2.0]
    lonely = pyxtal([([1], [[0, 0, 0]], np.eye(3) * 12.0)], kind=3, twojmax=2)[0]
    kind3 = pyxtal([structure], kind=3, twojmax=2, cutoff=2.5, neighbor_radii=radii)
    kind2 = pyxtal([structure], kind=2, l_max=1, cutoff=2.5, neighbor_radii=radii)
    assert not np.allclose(kind3[0], lonely)
    np.testing.assert_array_equal(
        kind2[0], pyxtal([([1], [[0, 0, 0]], np.eye(3) * 12.0)], kind=2, l_max=1)[0]
    )


def test_so4_zero_angular_limit_is_a_cube():
    cell = np.eye(3) * 10.0
    positions = np.array([[0, 0, 0], [1.0, 0.5, 0], [0, 2.2, 1.0], [0.3, 0.1, 0.1]])
    numbers = [6, 1, 8, 7]
    out = pyxtal([(numbers, positions, cell)], kind=1, l_max=0, cutoff=3.0, rmin0=0.5)
    out_norm = pyxtal(
        [(numbers, positions, cell)], kind=1, l_max=0, cutoff=3.0, rmin0=0.5, normalize_u=True
    )
    for i in range(4):
        d, atoms, r = neighbor_images(positions, cell, i, 3.0)
        s = np.where(r <= 0.5, 1.0, 0.5 * (np.cos(np.pi * (r - 0.5) / 2.5) + 1))
        expected = (numbers[i] + np.sum(s * np.array(numbers)[atoms])) ** 3
        assert out[i, 0] == pytest.approx(expected, rel=1e-13)
        assert out_norm[i, 0] == pytest.approx(expected * (4 * np.pi) ** 3, rel=1e-13)


@pytest.mark.parametrize(
    "kind, l_max, twojmax, diagonal",
    [
        (1, 1, 3, 3),
        (2, 2, 3, 3),
        (7, 3, 0, 0),
        (-1, 0, 3, 3),
        (3, 3, 4, 0),
        (3, 3, 4, 1),
        (3, 3, 4, 2),
        (3, 3, 4, 3),
        (3, 3, 4, 5),
        (3, 3, 0, 2),
    ],
)
def test_so4_feature_counts(kind, l_max, twojmax, diagonal):
    structure = ([1], [[0, 0, 0]], np.eye(3) * 5.0)
    out = pyxtal([structure], kind=kind, l_max=l_max, twojmax=twojmax, diagonal=diagonal)
    twoj = twojmax if kind == 3 else 2 * l_max
    assert out.shape == (1, len(triplets(twoj, diagonal, kind == 3)))


def test_feature_count_examples():
    structure = ([1], [[0, 0, 0]], np.eye(3) * 5.0)
    assert pyxtal([structure], kind=1, l_max=1).shape == (1, 5)
    assert pyxtal([structure]).shape == (1, 24)


def test_odd_diagonal_triplets_are_zero(rng):
    structure = random_structure(rng, 4, scale=3.5)
    out = pyxtal([structure], kind=3, twojmax=5, diagonal=2)
    np.testing.assert_array_equal(out[:, 1::2], 0.0)
    assert np.all(np.abs(out[:, 0::2]) > 0)


# ---------------------------------------------------------------- invariances


CASES = [
    dict(kind=0),
    dict(kind=0, n_max=4, l_max=4, weight_on=True),
    dict(kind=1, l_max=2),
    dict(kind=3, twojmax=4, diagonal=0, rmin0=0.3),
]


def random_rotation(rng):
    q, r = np.linalg.qr(rng.normal(size=(3, 3)))
    return q * np.sign(np.diag(r))


@pytest.mark.parametrize("kwargs", CASES)
def test_rotation_translation_permutation(rng, kwargs):
    numbers, positions, cell = random_structure(rng, 6, scale=4.0)
    base = pyxtal([(numbers, positions, cell)], **kwargs)
    scale = np.abs(base).max()
    rotation = random_rotation(rng)
    rotated = pyxtal([(numbers, positions @ rotation.T, cell @ rotation.T)], **kwargs)
    np.testing.assert_allclose(rotated / scale, base / scale, rtol=0, atol=1e-11)
    if kwargs["kind"] == 0:  # the power spectrum is also invariant under inversion
        mirrored = pyxtal([(numbers, -positions, -cell)], **kwargs)
        np.testing.assert_allclose(mirrored / scale, base / scale, rtol=0, atol=1e-11)
    shift = rng.uniform(-3, 3, 3)
    # Translating every atom (and wrapping the shifted ones back into the cell) changes nothing.
    frac = (positions + shift) @ np.linalg.inv(cell)
    moved = pyxtal([(numbers, (frac % 1.0) @ cell, cell)], **kwargs)
    np.testing.assert_allclose(moved / scale, base / scale, rtol=0, atol=1e-11)
    order = rng.permutation(6)
    permuted = pyxtal([(numbers[order], positions[order], cell)], **kwargs)
    np.testing.assert_allclose(permuted / scale, base[order] / scale, rtol=0, atol=1e-11)


@pytest.mark.parametrize("kwargs", CASES)
def test_supercell_and_batch_independence(rng, kwargs):
    numbers, positions, cell = random_structure(rng, 4, scale=4.0)
    other = random_structure(rng, 3, scale=3.5)
    base = pyxtal([(numbers, positions, cell)], **kwargs)
    scale = np.abs(base).max()
    images = [
        positions + (np.array(s) @ cell) for s in itertools.product(range(2), range(2), range(1))
    ]
    supercell = np.diag([2, 2, 1]) @ cell
    big = pyxtal([(np.tile(numbers, 4), np.concatenate(images), supercell)], **kwargs)
    np.testing.assert_allclose(big / scale, np.tile(base, (4, 1)) / scale, rtol=0, atol=1e-11)
    both = pyxtal([other, (numbers, positions, cell), ([], np.zeros((0, 3)), np.eye(3))], **kwargs)
    np.testing.assert_array_equal(both[3:], base)
    np.testing.assert_array_equal(both[:3], pyxtal([other], **kwargs))


@pytest.mark.parametrize("kwargs", CASES)
def test_a_structure_of_several_neighbour_blocks_keeps_its_rows(rng, kwargs):
    """Neighbour rows come in blocks of 2**15 entries; this supercell needs several."""
    numbers, positions, cell = random_structure(rng, 4, scale=4.0)
    reps = 10
    images = [positions + (np.array(s) @ cell) for s in itertools.product(range(reps), repeat=3)]
    big = (np.tile(numbers, reps**3), np.concatenate(images), reps * cell)
    offsets = _velnor.build_neighbor_graph(big[0].astype(np.int32), big[1], big[2], [1, 1, 1], 3.5)[
        0
    ]
    assert offsets[-1] > 2**16
    base = pyxtal([(numbers, positions, cell)], **kwargs)
    scale = np.abs(base).max()
    rows = pyxtal([big], **kwargs)
    np.testing.assert_allclose(
        rows / scale, np.tile(base, (reps**3, 1)) / scale, rtol=0, atol=1e-11
    )
    np.testing.assert_array_equal(pyxtal([(numbers, positions, cell), big], **kwargs)[4:], rows)


# ---------------------------------------------------------------- signature


def test_positional_call_with_every_default_and_keywords(rng):
    structure = random_structure(rng, 3)
    batch = make_batch([structure])
    explicit = _velnor.compute_pyxtal(
        *batch, 0, 3, 3, 3.5, 2.0, False, False, 1.0, 3, 3, None, 1.0, [], 0.0, 1.0, []
    )
    np.testing.assert_array_equal(explicit, _velnor.compute_pyxtal(*batch))
    control = _velnor.ComputeControl()
    by_keyword = _velnor.compute_pyxtal(*batch, control=control, rcutfac=1.2, kind=1, l_max=1)
    assert by_keyword.shape == (3, 5) and control.completed() == 1 and control.total() == 1
    with pytest.raises(TypeError):
        _velnor.compute_pyxtal(*batch, n_max=2.5)
    with pytest.raises(TypeError):
        _velnor.compute_pyxtal(*batch, rcut=3.0)


# ---------------------------------------------------------------- errors

GOOD = ([1, 1], [[0, 0, 0], [1, 0, 0]], np.eye(3) * 5.0)


@pytest.mark.parametrize(
    "kwargs, message",
    [
        # Batch check first, then the parameters (all reported alike), then the lists in order.
        (dict(numbers=[0, 1], cutoff=NAN), "atomic numbers must be positive"),
        (dict(cutoff=NAN, neighbor_weights=[1.0]), "invalid PyXtal descriptor parameters"),
        (dict(cutoff=0.0), "invalid PyXtal descriptor parameters"),
        (dict(cutoff=-1.0), "invalid PyXtal descriptor parameters"),
        (dict(alpha=0.0), "invalid PyXtal descriptor parameters"),
        (dict(alpha=INF), "invalid PyXtal descriptor parameters"),
        (dict(l_max=-1), "invalid PyXtal descriptor parameters"),
        (dict(n_max=0), "invalid PyXtal descriptor parameters"),
        (dict(kind=1, rfac0=0.0), "invalid PyXtal descriptor parameters"),
        (dict(rmin0=-1e-300), "invalid PyXtal descriptor parameters"),
        (dict(rcutfac=0.0), "invalid PyXtal descriptor parameters"),
        (dict(weight_scale=NAN), "invalid PyXtal descriptor parameters"),
        (dict(rmin0=NAN), "invalid PyXtal descriptor parameters"),
        (dict(kind=3, twojmax=-1), "invalid PyXtal descriptor parameters"),
        (dict(l_max=151, n_max=1), "PyXtal power spectrum l_max must be at most 150"),
        (dict(kind=3, twojmax=76), "PyXtal bispectrum angular limit must be at most 75"),
        (dict(kind=2, l_max=38), "PyXtal bispectrum angular limit must be at most 75"),
        (dict(kind=1, l_max=2**30), "PyXtal bispectrum angular limit must be at most 75"),
        (
            dict(neighbor_weights=[1.0], neighbor_radii=[0.0]),
            "neighbor_weights must contain one value per atom",
        ),
        (dict(rmin0=3.5), "cutoff must be larger than rmin0"),
        (dict(kind=1, rmin0=4.0, neighbor_weights=[NAN, 1.0]), "cutoff must be larger than rmin0"),
        (dict(neighbor_radii=[1.0], rmin0=9.0), "neighbor_radii must contain one value per atom"),
        (dict(neighbor_radii=[1.0, 0.0]), "neighbor_radii must be finite and positive"),
        (dict(neighbor_radii=[1.0, -0.0]), "neighbor_radii must be finite and positive"),
        (dict(neighbor_radii=[INF, 1.0]), "neighbor_radii must be finite and positive"),
        (
            dict(neighbor_radii=[1.0, 2.0], rmin0=2.0, neighbor_weights=[NAN, 1.0]),
            "neighbor radii and rcutfac must define a cutoff larger than rmin0",
        ),
        (dict(neighbor_weights=[1.0, INF]), "neighbor_weights must be finite"),
        (dict(n_max=65), "PyXtal radial overlap matrix is singular, lower n_max"),
        (dict(n_max=11, l_max=0), "PyXtal radial overlap matrix is singular, lower n_max"),
        (dict(n_max=16, l_max=0), "PyXtal radial overlap matrix is singular, lower n_max"),
    ],
)
def test_error_messages_in_check_order(kwargs, message):
    numbers = kwargs.pop("numbers", GOOD[0])
    with pytest.raises(ValueError) as info:
        pyxtal([(numbers, GOOD[1], GOOD[2])], **kwargs)
    assert str(info.value) == message


def test_so3_radius_list_is_validated_but_unused(rng):
    structure = random_structure(rng, 3)
    np.testing.assert_array_equal(
        pyxtal([structure], neighbor_radii=[0.1, 0.2, 0.3]), pyxtal([structure])
    )
    # rmin0 = cutoff without radii refuses also the SO3 kind.
    with pytest.raises(ValueError, match="cutoff must be larger than rmin0"):
        pyxtal([structure], rmin0=3.5)


def test_sizes_from_unchecked_options_fail_cleanly():
    # l_max below -1: a negative row width, refused by the array creation.
    with pytest.raises(ValueError):
        pyxtal([GOOD], l_max=-5)
    # A row that cannot fit in memory is refused before anything is allocated.
    with pytest.raises((ValueError, OverflowError, MemoryError)):
        pyxtal([GOOD], n_max=2**31 - 1, l_max=2**31 - 2)
    # With no atoms the (0, 0) output is made and the checks still refuse.
    empty = ([], np.zeros((0, 3)), np.eye(3) * 5.0)
    with pytest.raises(ValueError, match="invalid PyXtal descriptor parameters"):
        pyxtal([empty], kind=1, l_max=-1)


NO_ATOMS = ([], np.zeros((0, 3)), np.eye(3) * 5.0)


@pytest.mark.parametrize(
    "structure, kwargs, error, message",
    [
        # Options at the int32 limits: the row width first (64-bit, checked), then
        # the parameter checks and the radial basis bound the kernel's sizes.
        (GOOD, dict(n_max=2**31 - 1), OverflowError, "output array is too large"),
        (GOOD, dict(n_max=2**31 - 1, l_max=150), OverflowError, "PyXtal SO3 row is too large"),
        (GOOD, dict(n_max=2**31 - 1, l_max=-(2**31)), OverflowError, "PyXtal SO3 row is too large"),
        (GOOD, dict(l_max=-(2**31)), ValueError, "negative dimensions are not allowed"),
        (
            NO_ATOMS,
            dict(n_max=2**30, l_max=0),
            ValueError,
            "PyXtal radial overlap matrix is singular, lower n_max",
        ),
        (
            NO_ATOMS,
            dict(l_max=2**31 - 1),
            ValueError,
            "PyXtal power spectrum l_max must be at most 150",
        ),
        (
            GOOD,
            dict(kind=1, l_max=2**31 - 1),
            ValueError,
            "PyXtal bispectrum angular limit must be at most 75",
        ),
        (
            GOOD,
            dict(kind=2, n_max=2**31 - 1, l_max=2**31 - 1),
            ValueError,
            "PyXtal bispectrum angular limit must be at most 75",
        ),
        (
            GOOD,
            dict(kind=3, twojmax=2**31 - 1),
            ValueError,
            "PyXtal bispectrum angular limit must be at most 75",
        ),
        (GOOD, dict(kind=3, twojmax=-(2**31)), ValueError, "invalid PyXtal descriptor parameters"),
    ],
)
def test_int32_limit_options_fail_with_their_messages(structure, kwargs, error, message):
    with pytest.raises(error) as info:
        pyxtal([structure], **kwargs)
    assert str(info.value) == message


def test_largest_power_spectrum_degree_is_finite():
    structure = ([1, 1], [[0, 0, 0], [1.1, 0.4, 0.0]], np.eye(3) * 6.0)
    assert np.all(np.isfinite(pyxtal([structure], n_max=1, l_max=150)))


def test_largest_bispectrum_limit_is_finite():
    structure = ([1, 1], [[0, 0, 0], [1.1, 0.4, 0.2]], np.eye(3) * 6.0)
    out = pyxtal([structure], kind=3, twojmax=75, diagonal=2, cutoff=2.0)
    assert np.all(np.isfinite(out))


@pytest.mark.parametrize("n_max, tol", [(6, 1e-8), (8, 1e-5), (10, 1e-2)])
def test_large_radial_counts_lose_digits_but_stay_finite(rng, n_max, tol):
    # n_max 10 is the last whose overlap is regular in double precision
    # (smallest eigenvalue 1.1e-15 of the largest; 11 is refused): W then
    # amplifies rounding so much that two readings agree to a few digits only.
    structure = random_structure(rng, 3)
    out = pyxtal([structure], n_max=n_max, l_max=1)
    assert np.all(np.isfinite(out))
    assert_rows_close(out, so3_reference(*structure, n_max, 1), tol=tol)


def test_empty_batches():
    batch = (
        np.zeros(0, np.int32),
        np.zeros((0, 3)),
        np.zeros((0, 3, 3)),
        np.zeros((0, 3), np.int32),
        np.zeros(1, np.int64),
    )
    assert _velnor.compute_pyxtal(*batch).shape == (0, 24)
    assert _velnor.compute_pyxtal(*batch, kind=1).shape == (0, len(triplets(6)))


# ---------------------------------------------------------------- control


def test_control_counts_structures_and_refuses_a_pending_cancel(rng):
    structures = [random_structure(rng, 3) for _ in range(3)]
    for kind in (0, 1):
        control = _velnor.ComputeControl()
        pyxtal(structures, kind=kind, control=control)
        assert (control.completed(), control.total(), control.cancelled()) == (3, 3, False)
        control.reset(7)
        control.cancel()
        with pytest.raises(_velnor.CancelledError) as info:
            pyxtal(structures, kind=kind, control=control)
        assert str(info.value) == "descriptor computation cancelled"
        assert (control.completed(), control.total(), control.cancelled()) == (0, 7, True)


def test_checks_run_before_the_cancel_test():
    control = _velnor.ComputeControl()
    control.cancel()
    with pytest.raises(ValueError, match="invalid PyXtal descriptor parameters"):
        pyxtal([GOOD], alpha=-1.0, control=control)


@pytest.mark.parametrize("kind", [0, 3])
def test_cancel_from_another_thread(rng, kind):
    structures = [random_structure(rng, 16, scale=5.0) for _ in range(400)]
    control = _velnor.ComputeControl()
    done = threading.Event()

    def cancel_when_started():
        while control.completed() == 0 and not done.is_set():
            pass
        control.cancel()

    thread = threading.Thread(target=cancel_when_started)
    thread.start()
    try:
        with pytest.raises(_velnor.CancelledError) as info:
            pyxtal(structures, kind=kind, twojmax=6, l_max=4, cutoff=4.0, control=control)
    finally:
        done.set()
        thread.join()
    assert not isinstance(info.value, RuntimeError)
    assert 0 < control.completed() < 400 and control.total() == 400
