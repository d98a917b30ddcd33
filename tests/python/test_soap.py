"""SoapCalculator: stated values, references (SciPy quadrature, spherical
Bessel functions, real harmonics), relations between layouts and options,
invariances, checks and messages in their order, the class surface, closed
calculators, concurrency and cancellation."""

import math
import threading
import time

import numpy as np
import pytest
from scipy.integrate import quad
from scipy.special import sph_harm_y, spherical_in

import _velnor as v
import helpers
from helpers import make_batch, run_in_thread, wait_until

SEARCH_MARGIN = 3.7169221888498383


# ---------------------------------------------------------------- helpers


def soap_options(**fields):
    o = v.SoapOptions()
    for name, value in fields.items():
        setattr(o, name, value)
    return o


def gaussian_basis(rng, n, L):
    alphas = rng.uniform(0.3, 2.0, n * (L + 1))
    betas = rng.uniform(-1.0, 1.0, n * n * (L + 1))
    return alphas.tolist(), betas.tolist()


def standard_options(rng, species=(1,), n=3, L=3, **fields):
    alphas, betas = gaussian_basis(rng, n, L)
    base = dict(
        species=list(species),
        n_max=n,
        l_max=L,
        sigma=0.5,
        r_cut=3.0,
        alphas=alphas,
        betas=betas,
        species_weights=[1.0] * len(species),
        inner_average=False,
    )
    base.update(fields)
    return soap_options(**base)


def batch(*structures):
    return make_batch(structures)


def random_structure(rng, n_atoms, species=(1, 8), scale=6.0, frac_low=0.0):
    return helpers.random_structure(
        rng,
        n_atoms,
        species,
        scale=scale,
        shear=0.15,
        stretch=(0.9, 1.1),
        frac_range=(frac_low, frac_low + 1.0),
        every_species=True,
    )


def random_rotation(rng, reflect):
    q, r = np.linalg.qr(rng.normal(size=(3, 3)))
    q = q @ np.diag(np.sign(np.diag(r)))
    if (np.linalg.det(q) < 0) != reflect:
        q[:, 0] = -q[:, 0]
    return q


def compute(options, *structures, control=None):
    return v.SoapCalculator(options).compute(*batch(*structures), control)


def real_harmonics(direction, L):
    """Unit real harmonics at positions l^2 + k from SciPy's complex ones."""
    x, y, z = direction
    theta = math.acos(max(-1.0, min(1.0, z)))
    phi = math.atan2(y, x)
    out = np.zeros((L + 1) ** 2)
    for l in range(L + 1):
        for k in range(2 * l + 1):
            m = abs(l - k)
            value = sph_harm_y(l, m, theta, phi)
            if k < l:
                out[l * l + k] = math.sqrt(2.0) * value.real
            elif k == l:
                out[l * l + k] = value.real
            else:
                out[l * l + k] = math.sqrt(2.0) * value.imag
    return out


def reference_weight(o, r, is_self, species_index):
    w = 1.0
    if is_self and o.weighting_has_w0:
        w = o.weighting_w0
    elif o.weighting_has_function:
        x = r / o.weighting_r0
        if o.weighting_function == 1:
            w = (
                0.0
                if r > o.weighting_r0
                else o.weighting_c * (1 + 2 * x**3 - 3 * x**2) ** o.weighting_m
            )
        elif o.weighting_function == 2:
            w = o.weighting_c / (o.weighting_d + x**o.weighting_m)
        else:
            w = o.weighting_c / (o.weighting_d + math.exp(-x))
    return w * o.species_weights[species_index]


def reference_rows(o, numbers, positions, radial_overlap):
    """Per-atom compression-0 rows of an isolated cluster (no periodic image
    within the search cutoff). radial_overlap(l, r) -> array over j of the
    radial integral; the angular part is the real harmonic of the direction."""
    L, n = o.l_max, o.n_max
    species = list(o.species)
    S = len(species)
    cutoff = o.r_cut + SEARCH_MARGIN * o.sigma
    prefactors = [math.pi * math.sqrt(8.0 / (2 * l + 1)) for l in range(L + 1)]
    rows = []
    for i in range(len(numbers)):
        c = np.zeros((S, n, (L + 1) ** 2))
        for k in range(len(numbers)):
            d = positions[k] - positions[i]
            r = float(np.linalg.norm(d))
            if r > cutoff:
                continue
            b = species.index(numbers[k])
            w = reference_weight(o, r, k == i, b)
            Y = real_harmonics(d / r, L) if r > 0 else np.eye((L + 1) ** 2)[0] * 0.28209479177387814
            for l in range(L + 1):
                if r == 0 and l > 0:
                    continue
                radial = radial_overlap(l, r)
                c[b, :, l * l : (l + 1) ** 2] += w * np.outer(radial, Y[l * l : (l + 1) ** 2])
        row = []
        for s in range(S):
            for sp in range(s, S):
                for l in range(L + 1):
                    for j in range(n):
                        for jp in range(j if sp == s else 0, n):
                            row.append(
                                prefactors[l]
                                * np.dot(
                                    c[s, j, l * l : (l + 1) ** 2], c[sp, jp, l * l : (l + 1) ** 2]
                                )
                            )
        rows.append(row)
    return np.array(rows)


def gto_overlap_closed(o):
    """Exact overlap of exp(-a|x - r|^2) with x^l exp(-alpha x^2) Y_lm, contracted by beta."""
    a = 1.0 / (2 * o.sigma**2)
    n = o.n_max
    alphas = np.array(o.alphas).reshape(o.l_max + 1, n)
    betas = np.array(o.betas).reshape(o.l_max + 1, n, n)

    def overlap(l, r):
        al = alphas[l]
        p = math.pi**1.5 * a**l * (a + al) ** -(l + 1.5) * np.exp(-a * al / (a + al) * r * r) * r**l
        return betas[l] @ p

    return overlap


def cluster(rng, n_atoms, species, spread=2.2, edge=40.0):
    positions = 20.0 + rng.uniform(-spread, spread, (n_atoms, 3))
    numbers = np.array([species[i % len(species)] for i in range(n_atoms)], np.int32)
    return numbers, positions, np.eye(3) * edge


def fcc(a, reps, number=29):
    return helpers.fcc(a, reps, number, basis_order="xy_first")


# ---------------------------------------------------------- stated values

BOX = np.eye(3) * 20.0


def test_lone_atom_row_is_pi_cubed_over_root_two():
    o = soap_options(
        species=[1],
        n_max=1,
        l_max=0,
        sigma=1.0,
        alphas=[0.5],
        betas=[1.0],
        species_weights=[1.0],
        r_cut=3.0,
        inner_average=False,
    )
    row = compute(o, ([1], [[0, 0, 0]], BOX))
    assert row.shape == (1, 1)
    expected = math.pi**3 / math.sqrt(2.0)
    assert row[0, 0] == pytest.approx(21.924748499986311, rel=4 * 2.0**-52)
    assert row[0, 0] == pytest.approx(expected, rel=4 * 2.0**-52)


@pytest.mark.parametrize(
    "inner, expected",
    [
        (False, [[54.0273624603927, 6.93484058651514], [54.0273624603927, 6.93484058651514]]),
        (True, [[54.0273624603927, 0.0]]),
    ],
)
def test_dimer_rows(inner, expected):
    o = soap_options(
        species=[1],
        n_max=1,
        l_max=1,
        sigma=1.0,
        alphas=[0.5, 0.5],
        betas=[1.0, 1.0],
        species_weights=[1.0],
        r_cut=3.0,
        inner_average=inner,
    )
    rows = compute(o, ([1, 1], [[0, 0, 0], [0, 0, 1.5]], BOX))
    np.testing.assert_allclose(rows, expected, rtol=1e-13, atol=1e-13)


@pytest.mark.parametrize(
    "compression, width", [(0, 63), (1, 18), (2, 54), (3, 36), (7, 63), (-1, 63)]
)
def test_feature_counts(compression, width):
    calc = v.SoapCalculator(soap_options(species=[1, 8], n_max=3, l_max=2, compression=compression))
    assert calc.feature_count == width


# --------------------------------------------------------------- references


def test_gaussian_basis_matches_quadrature_of_the_overlap(rng):
    """Basis 0 against SciPy quad of the overlap integral
    int x^(l+2) exp(-alpha x^2) 4 pi exp(-a(x^2 + r^2)) i_l(2 a x r) dx."""
    o = standard_options(rng, species=(1, 8), n=3, L=3, species_weights=[0.8, 1.3])
    a = 1.0 / (2 * o.sigma**2)
    alphas = np.array(o.alphas).reshape(o.l_max + 1, o.n_max)
    betas = np.array(o.betas).reshape(o.l_max + 1, o.n_max, o.n_max)

    def overlap(l, r):
        values = []
        for alpha in alphas[l]:

            def integrand(x):
                return (
                    4
                    * math.pi
                    * x ** (l + 2)
                    * math.exp(-alpha * x * x - a * (x * x + r * r))
                    * spherical_in(l, 2 * a * x * r)
                )

            values.append(
                quad(integrand, 0.0, r + 12.0, points=[r], epsabs=0, epsrel=1e-13, limit=200)[0]
            )
        # the solid harmonic carries r^l; the quadrature uses the unit harmonic
        return betas[l] @ np.array(values)

    numbers, positions, cell = cluster(rng, 4, [1, 8])
    rows = compute(o, (numbers, positions, cell))
    expected = reference_rows(o, numbers, positions, overlap)
    np.testing.assert_allclose(rows, expected, rtol=1e-10, atol=1e-12 * np.abs(expected).max())


@pytest.mark.parametrize(
    "weighting",
    [
        dict(),
        dict(
            weighting_has_function=True,
            weighting_function=1,
            weighting_r0=3.5,
            weighting_c=1.5,
            weighting_m=2.0,
        ),
        dict(
            weighting_has_function=True,
            weighting_function=2,
            weighting_r0=1.2,
            weighting_c=0.7,
            weighting_d=0.5,
            weighting_m=3.0,
        ),
        dict(
            weighting_has_function=True,
            weighting_function=2,
            weighting_r0=1.2,
            weighting_m=2.0,
            weighting_has_w0=True,
            weighting_w0=0.25,
        ),
        dict(
            weighting_has_function=True,
            weighting_function=3,
            weighting_r0=0.8,
            weighting_c=2.0,
            weighting_d=1.0,
        ),
        dict(weighting_has_w0=True, weighting_w0=0.0),
    ],
    ids=["none", "polynomial", "power", "power-w0", "exponential", "w0-only"],
)
def test_weighting_functions_against_closed_form(rng, weighting):
    o = standard_options(rng, species=(1, 8), n=2, L=4, species_weights=[1.1, 0.6], **weighting)
    numbers, positions, cell = cluster(rng, 5, [1, 8])
    rows = compute(o, (numbers, positions, cell))
    expected = reference_rows(o, numbers, positions, gto_overlap_closed(o))
    np.testing.assert_allclose(rows, expected, rtol=1e-11, atol=1e-13 * np.abs(expected).max())


def tabulated_options(rng, grid, L=6, n=3):
    G = len(grid)
    weights = rng.uniform(0.05, 0.2, G)
    values = np.array(
        [[math.exp(-0.4 * (g - 1.0 - j) ** 2) * (1 + 0.1 * j * g) for g in grid] for j in range(n)]
    )
    return (
        soap_options(
            species=[1, 8],
            n_max=n,
            l_max=L,
            sigma=0.5,
            r_cut=3.0,
            radial_basis=1,
            radial_grid=list(grid),
            radial_weights=weights.tolist(),
            radial_values=values.ravel().tolist(),
            species_weights=[1.0, 0.9],
            inner_average=False,
        ),
        weights,
        values,
    )


def grid_overlap(o, weights, values):
    a = 1.0 / (2 * o.sigma**2)
    grid = np.array(o.radial_grid)

    def overlap(l, r):
        E = np.exp(-a * (r * r + grid * grid)) * spherical_in(l, 2 * a * r * grid)
        return 4 * math.pi * values @ (E * grid**2 * weights)

    return overlap


def test_tabulated_basis_matches_bessel_reference_including_grid_radius_zero(rng):
    """Basis 1 against exp(-a(r^2 + r_g^2)) i_l(2 a r r_g) from SciPy. The grid
    starts at radius 0 (once inf * 0) and holds a tiny radius where the upward
    recursion of i_l would subtract nearly equal numbers."""
    grid = np.concatenate([[0.0, 1e-7, 1e-3], np.linspace(0.1, 3.0, 30)])
    o, weights, values = tabulated_options(rng, grid)
    numbers, positions, cell = cluster(rng, 4, [1, 8])
    rows = compute(o, (numbers, positions, cell))
    assert np.isfinite(rows).all()
    expected = reference_rows(o, numbers, positions, grid_overlap(o, weights, values))
    np.testing.assert_allclose(rows, expected, rtol=1e-7, atol=1e-9 * np.abs(expected).max())


def test_tabulated_basis_rows_near_zero_radius_are_continuous(rng):
    """Moving the first grid radius from 0 to 1e-300 to 1e-9 changes the rows smoothly."""
    rows = []
    numbers, positions, cell = cluster(rng, 3, [1, 8])
    for first in (0.0, 1e-300, 1e-9):
        grid = np.concatenate([[first], np.linspace(0.2, 3.0, 12)])
        o, _, _ = tabulated_options(np.random.default_rng(3), grid)
        rows.append(compute(o, (numbers, positions, cell)))
    np.testing.assert_allclose(rows[0], rows[1], rtol=1e-15, atol=0)
    np.testing.assert_allclose(rows[0], rows[2], rtol=1e-12, atol=1e-14 * np.abs(rows[0]).max())


# --------------------------------------------------------------- relations


def test_one_species_compressions_zero_one_three_are_bitwise_equal(rng):
    structure = random_structure(rng, 7, species=(6,))
    rows = [
        compute(standard_options(np.random.default_rng(1), species=(6,), compression=c), structure)
        for c in (0, 1, 3)
    ]
    np.testing.assert_array_equal(rows[0], rows[1])
    np.testing.assert_array_equal(rows[0], rows[2])


def test_compression_three_is_the_same_species_blocks_of_compression_zero(rng):
    structure = random_structure(rng, 8)
    n, L = 3, 2
    full = compute(
        standard_options(np.random.default_rng(2), n=n, L=L, species=(1, 8), compression=0),
        structure,
    )
    same = compute(
        standard_options(np.random.default_rng(2), n=n, L=L, species=(1, 8), compression=3),
        structure,
    )
    tri = n * (n + 1) // 2 * (L + 1)
    cross = n * n * (L + 1)
    # compression 0 order: (0,0) triangle, (0,1) full block, (1,1) triangle
    np.testing.assert_array_equal(same[:, :tri], full[:, :tri])
    np.testing.assert_array_equal(same[:, tri:], full[:, tri + cross :])


def test_compression_two_with_one_species_repeats_compression_three(rng):
    structure = random_structure(rng, 6, species=(6,))
    n, L = 3, 2
    two = compute(
        standard_options(np.random.default_rng(4), species=(6,), n=n, L=L, compression=2), structure
    )
    three = compute(
        standard_options(np.random.default_rng(4), species=(6,), n=n, L=L, compression=3), structure
    )
    tri = {}
    at = 0
    for l in range(L + 1):
        for j in range(n):
            for jp in range(j, n):
                tri[l, j, jp] = at
                at += 1
    at = 0
    for l in range(L + 1):
        for j in range(n):
            for jp in range(n):
                np.testing.assert_allclose(
                    two[:, at], three[:, tri[l, min(j, jp), max(j, jp)]], rtol=1e-14, atol=1e-15
                )
                at += 1


def test_compression_one_ignores_species_separation(rng):
    numbers, positions, cell = random_structure(rng, 7)
    mixed = compute(
        standard_options(
            np.random.default_rng(5), species=(1, 8), compression=1, species_weights=[1.0, 1.0]
        ),
        (numbers, positions, cell),
    )
    single = compute(
        standard_options(np.random.default_rng(5), species=(1,), compression=1),
        (np.ones_like(numbers), positions, cell),
    )
    np.testing.assert_allclose(mixed, single, rtol=1e-13, atol=1e-14)


@pytest.mark.parametrize("compression", [0, 1, 2, 3])
def test_species_weights_scale_rows_quadratically(rng, compression):
    structure = random_structure(rng, 6)
    base = compute(
        standard_options(
            np.random.default_rng(6),
            species=(1, 8),
            compression=compression,
            species_weights=[0.7, 1.3],
        ),
        structure,
    )
    doubled = compute(
        standard_options(
            np.random.default_rng(6),
            species=(1, 8),
            compression=compression,
            species_weights=[1.4, 2.6],
        ),
        structure,
    )
    np.testing.assert_array_equal(doubled, 4.0 * base)  # scaling by 2 is exact
    tripled = compute(
        standard_options(
            np.random.default_rng(6),
            species=(1, 8),
            compression=compression,
            species_weights=[2.1, 3.9],
        ),
        structure,
    )
    np.testing.assert_allclose(tripled, 9.0 * base, rtol=1e-13, atol=1e-15 * np.abs(base).max())


@pytest.mark.parametrize("basis", [0, 1])
def test_outer_average_is_the_mean_of_per_atom_rows(rng, basis):
    structures = [random_structure(rng, k) for k in (5, 3, 6)]
    if basis == 0:

        def make(**f):
            return standard_options(np.random.default_rng(7), species=(1, 8), **f)
    else:

        def make(**f):
            return tabulated_options(np.random.default_rng(7), np.linspace(0.0, 3.0, 10), L=3)[0]

    per_atom = compute(make(), *structures)
    o = make()
    o.outer_average = True
    averaged = compute(o, *structures)
    offsets = batch(*structures)[4]
    assert averaged.shape == (3, per_atom.shape[1])
    for s in range(3):
        np.testing.assert_allclose(
            averaged[s], per_atom[offsets[s] : offsets[s + 1]].mean(axis=0), rtol=1e-13, atol=1e-15
        )


@pytest.mark.parametrize("mode", ["atom", "inner", "outer"])
def test_structure_alone_equals_its_rows_inside_a_batch(rng, mode):
    structures = [random_structure(rng, k) for k in (5, 4, 6)]
    o = standard_options(
        np.random.default_rng(8),
        species=(1, 8),
        compression=2,
        inner_average=mode == "inner",
        outer_average=mode == "outer",
    )
    calc = v.SoapCalculator(o)
    together = calc.compute(*batch(*structures))
    alone = np.vstack([calc.compute(*batch(s)) for s in structures])
    if mode == "outer":  # a lone structure divides by N, a batch multiplies by 1/N
        np.testing.assert_allclose(together, alone, rtol=4e-16, atol=0)
    else:
        np.testing.assert_array_equal(together, alone)


def test_radial_cache_does_not_change_rows(rng):
    """A frame computed after many others (the thread's cache full, emptied at
    its bound) equals the frame computed with fresh caches in a new thread."""
    o = standard_options(np.random.default_rng(9), species=(1, 8), n=4, L=4, inner_average=True)
    calc = v.SoapCalculator(o)
    frames = [random_structure(rng, 24, scale=7.0) for _ in range(12)]
    target = (frames[0], frames[1])
    for k in range(0, len(frames), 2):
        calc.compute(*batch(frames[k], frames[k + 1]))
    warm = calc.compute(*batch(*target))
    result = {}
    thread = threading.Thread(
        target=lambda: result.setdefault("rows", calc.compute(*batch(*target)))
    )
    thread.start()
    thread.join()
    np.testing.assert_array_equal(warm, result["rows"])
    # a different basis on the same thread: its cache is emptied, not reused
    other = v.SoapCalculator(
        standard_options(np.random.default_rng(10), species=(1, 8), n=4, L=4, inner_average=True)
    )
    after = other.compute(*batch(*target))
    thread = threading.Thread(
        target=lambda: result.setdefault("other", other.compute(*batch(*target)))
    )
    thread.start()
    thread.join()
    np.testing.assert_array_equal(after, result["other"])


def test_thread_workspace_follows_changing_sizes(rng):
    """The thread's workspace serves calculators of growing L and n on the same
    structures (same slot counts); each result equals a fresh thread's."""
    structures = [random_structure(rng, 6), random_structure(rng, 5)]
    results = []
    for n, L in ((1, 0), (2, 8), (5, 3), (3, 12)):
        calc = v.SoapCalculator(
            standard_options(np.random.default_rng(n + L), species=(1, 8), n=n, L=L)
        )
        here = calc.compute(*batch(*structures))
        thread, box = run_in_thread(lambda: calc.compute(*batch(*structures)))
        thread.join()
        np.testing.assert_array_equal(here, box["value"])
        results.append(here)
    assert [r.shape[1] for r in results] == [3, 90, 220, 273]


def test_single_structure_workspace_follows_changing_sizes(rng):
    """Batches of one structure share a kept workspace: structures of very
    different sizes under calculators of different L and n, one after another,
    each give a fresh thread's rows."""
    numbers, positions, cell = random_structure(rng, 6)
    shifts = np.array([[i, j, k] for i in range(3) for j in range(3) for k in range(3)])
    large = (np.tile(numbers, 27), np.vstack([positions + t @ cell for t in shifts]), 3 * cell)
    small = random_structure(rng, 3)
    for structure, n, L in ((large, 3, 4), (small, 2, 9), (large, 5, 2), (small, 1, 0)):
        calc = v.SoapCalculator(
            standard_options(np.random.default_rng(n + L), species=(1, 8), n=n, L=L, compression=2)
        )
        here = calc.compute(*batch(structure))
        thread, box = run_in_thread(lambda c=calc, st=structure: c.compute(*batch(st)))
        thread.join()
        np.testing.assert_array_equal(here, box["value"])
        assert here.shape[0] == len(structure[0])


@pytest.mark.parametrize("mode", ["atom", "inner", "outer"])
def test_structure_of_several_row_blocks_keeps_its_cell_rows(rng, mode):
    """A supercell whose neighbour rows come in several blocks has the rows of
    its cell, and the same rows alone (both fill modes) as inside a batch."""
    numbers, positions, cell = random_structure(rng, 9)
    shifts = np.array([[i, j, k] for i in range(6) for j in range(6) for k in range(6)])
    supercell = (np.tile(numbers, 216), np.vstack([positions + t @ cell for t in shifts]), 6 * cell)

    def options(threads):
        return standard_options(
            np.random.default_rng(15),
            species=(1, 8),
            r_cut=5.0,
            compression=2,
            num_threads=threads,
            inner_average=mode == "inner",
            outer_average=mode == "outer",
        )

    cutoff = 5.0 + SEARCH_MARGIN * 0.5
    entries = v.build_neighbor_graph(*supercell, [1, 1, 1], cutoff)[0][-1]
    assert entries > 3 * 2**15  # at least four blocks of rows
    counted = compute(options(0), supercell)
    one_pass = compute(options(1), supercell)
    np.testing.assert_array_equal(one_pass, counted)
    inside = compute(options(0), random_structure(rng, 4), supercell)[-len(counted) :]
    if mode == "outer":  # a lone structure divides by N, a batch multiplies by 1/N
        np.testing.assert_allclose(inside, counted, rtol=4e-16, atol=0)
    else:
        np.testing.assert_array_equal(inside, counted)
    rows = compute(options(0), (numbers, positions, cell))
    assert_rows_close(counted, rows if mode != "atom" else np.tile(rows, (216, 1)))


def test_supercell_of_one_atom_cell_averages_to_the_atom_row():
    a = 2.3
    one = ([3], [[0.1, 0.2, 0.3]], np.eye(3) * a)
    two = ([3, 3], [[0.1, 0.2, 0.3], [0.1 + a, 0.2, 0.3]], np.diag([2 * a, a, a]))
    rng = np.random.default_rng(11)
    rows = compute(standard_options(rng, species=(3,)), two)
    inner = compute(
        standard_options(np.random.default_rng(11), species=(3,), inner_average=True), two
    )
    outer = compute(
        standard_options(np.random.default_rng(11), species=(3,), outer_average=True), two
    )
    single = compute(standard_options(np.random.default_rng(11), species=(3,)), one)
    for got in (rows[1], single[0], inner[0], outer[0]):
        np.testing.assert_allclose(got, rows[0], rtol=1e-11, atol=1e-13 * np.abs(rows[0]).max())


@pytest.mark.parametrize("inner", [False, True])
def test_empty_structure_inside_a_batch(rng, inner):
    structures = [
        random_structure(rng, 4),
        (np.zeros(0, np.int32), np.zeros((0, 3)), np.eye(3) * 5),
        random_structure(rng, 3),
    ]
    o = standard_options(np.random.default_rng(12), species=(1, 8), inner_average=inner)
    rows = compute(o, *structures)
    if inner:
        assert rows.shape[0] == 3
        np.testing.assert_array_equal(rows[1], 0.0)
        assert np.abs(rows[0]).max() > 0 and np.abs(rows[2]).max() > 0
    else:
        assert rows.shape[0] == 7


# -------------------------------------------------------------- invariances


def invariance_case(rng):
    structure = random_structure(rng, 9)
    o = standard_options(
        np.random.default_rng(13),
        species=(1, 8),
        n=3,
        L=4,
        weighting_has_function=True,
        weighting_function=1,
        weighting_r0=4.0,
        weighting_m=2.0,
    )
    return o, structure


def assert_rows_close(a, b):
    np.testing.assert_allclose(a, b, rtol=1e-9, atol=1e-11 * np.abs(b).max())


@pytest.mark.parametrize("reflect", [False, True])
def test_rotation_and_reflection(rng, reflect):
    o, (numbers, positions, cell) = invariance_case(rng)
    q = random_rotation(rng, reflect)
    assert_rows_close(
        compute(o, (numbers, positions @ q.T, cell @ q.T)), compute(o, (numbers, positions, cell))
    )


def test_translation_and_wrapping(rng):
    numbers, positions, cell = random_structure(rng, 9, frac_low=-0.5)
    o = standard_options(np.random.default_rng(14), species=(1, 8))
    base = compute(o, (numbers, positions, cell))
    frac = positions @ np.linalg.inv(cell)
    wrapped = (frac % 1.0) @ cell
    assert_rows_close(compute(o, (numbers, wrapped, cell)), base)
    assert_rows_close(compute(o, (numbers, positions + [0.37, -1.2, 2.5], cell)), base)


def test_atom_permutation(rng):
    o, (numbers, positions, cell) = invariance_case(rng)
    order = rng.permutation(len(numbers))
    base = compute(o, (numbers, positions, cell))
    assert_rows_close(compute(o, (numbers[order], positions[order], cell)), base[order])


def test_two_by_two_by_two_supercell(rng):
    o, (numbers, positions, cell) = invariance_case(rng)
    shifts = np.array([[i, j, k] for i in range(2) for j in range(2) for k in range(2)])
    super_positions = np.vstack([positions + s @ cell for s in shifts])
    super_numbers = np.tile(numbers, 8)
    rows = compute(o, (super_numbers, super_positions, 2 * cell))
    assert_rows_close(rows, np.tile(compute(o, (numbers, positions, cell)), (8, 1)))
    o.inner_average = True
    assert_rows_close(
        compute(o, (super_numbers, super_positions, 2 * cell)),
        compute(o, (numbers, positions, cell)),
    )


# ---------------------------------------------------------- checks, messages


def valid(**fields):
    base = dict(
        species=[1],
        n_max=2,
        l_max=1,
        sigma=0.5,
        r_cut=3.0,
        alphas=[0.5, 1.0, 0.7, 1.2],
        betas=[1.0, 0.2, 0.1, 1.0, 0.9, 0.3, 0.2, 1.1],
        species_weights=[1.0],
        inner_average=False,
    )
    base.update(fields)
    return soap_options(**base)


def tabulated(**fields):
    base = dict(
        radial_basis=1,
        alphas=[],
        betas=[],
        radial_grid=[0.0, 1.0, 3.0],
        radial_weights=[0.5, 0.5, 0.5],
        radial_values=[1.0, 0.5, 0.1, 0.3, 0.6, 0.2],
    )
    base.update(fields)
    return valid(**base)


ONE_ATOM = ([1], [[0.5, 0.5, 0.5]], np.eye(3) * 8)
P = "invalid SOAP parameters"

OPTION_ERRORS = [
    # check 1
    ("r_cut inf", valid(r_cut=math.inf), P),
    ("r_cut nan", valid(r_cut=math.nan), P),
    ("r_cut 0", valid(r_cut=0.0), P),
    ("sigma -0", valid(sigma=-0.0), P),
    ("sigma nan", valid(sigma=math.nan), P),
    ("n_max 0", valid(n_max=0), P),
    ("l_max -1", valid(l_max=-1), P),
    ("l_max 21", valid(l_max=21), P),
    ("num_threads -1", valid(num_threads=-1), P),
    ("radial_basis 2", valid(radial_basis=2), P),
    ("compression 4", valid(compression=4), P),
    ("compression -1", valid(compression=-1), P),
    ("no species weights", valid(species_weights=[]), P),
    ("n_max 0 before sizes", valid(n_max=0, alphas=[1.0]), P),
    # check 2a / 2b
    (
        "one grid radius",
        tabulated(radial_grid=[1.0], radial_weights=[1.0], radial_values=[1.0, 1.0]),
        "invalid SOAP polynomial radial basis size",
    ),
    (
        "weight count",
        tabulated(radial_weights=[0.5, 0.5]),
        "invalid SOAP polynomial radial basis size",
    ),
    (
        "value count",
        tabulated(radial_values=[1.0] * 5),
        "invalid SOAP polynomial radial basis size",
    ),
    ("alphas count", valid(alphas=[0.5, 1.0, 0.7]), "invalid SOAP radial basis size"),
    ("betas count", valid(betas=[1.0] * 9), "invalid SOAP radial basis size"),
    ("default lists", valid(alphas=[], betas=[]), "invalid SOAP radial basis size"),
    (
        "n n (L+1) past 2^32",
        valid(n_max=2**15, l_max=3, alphas=[1.0] * (2**15 * 4), betas=[]),
        "invalid SOAP radial basis size",
    ),
    ("size before finiteness", valid(alphas=[math.nan]), "invalid SOAP radial basis size"),
    # check 3
    ("alpha nan", valid(alphas=[0.5, math.nan, 0.7, 1.2]), "SOAP radial basis must be finite"),
    ("beta inf", valid(betas=[1.0] * 7 + [math.inf]), "SOAP radial basis must be finite"),
    ("unused alpha nan", tabulated(alphas=[math.nan]), "SOAP radial basis must be finite"),
    # check 4
    (
        "grid above r_cut",
        tabulated(radial_grid=[0.0, 1.0, np.nextafter(3.0, 4.0)]),
        "SOAP polynomial radial grid must be finite and in range",
    ),
    (
        "grid negative",
        tabulated(radial_grid=[-1e-300, 1.0, 2.0]),
        "SOAP polynomial radial grid must be finite and in range",
    ),
    (
        "grid nan",
        tabulated(radial_grid=[math.nan, 1.0, 2.0]),
        "SOAP polynomial radial grid must be finite and in range",
    ),
    (
        "unused grid",
        valid(radial_grid=[4.0]),
        "SOAP polynomial radial grid must be finite and in range",
    ),
    # check 5
    (
        "weight 0",
        tabulated(radial_weights=[0.5, 0.0, 0.5]),
        "SOAP polynomial radial weights must be positive and finite",
    ),
    (
        "weight inf",
        tabulated(radial_weights=[0.5, math.inf, 0.5]),
        "SOAP polynomial radial weights must be positive and finite",
    ),
    # check 6
    (
        "value nan",
        tabulated(radial_values=[1.0] * 5 + [math.nan]),
        "SOAP polynomial radial basis must be finite",
    ),
    # check 7
    (
        "species weight nan",
        valid(species_weights=[math.nan]),
        "SOAP species weights must be finite",
    ),
    # check 8
    (
        "function 0",
        valid(weighting_has_function=True, weighting_function=0),
        "invalid SOAP weighting parameters",
    ),
    (
        "function 4",
        valid(weighting_has_function=True, weighting_function=4),
        "invalid SOAP weighting parameters",
    ),
    (
        "r0 0",
        valid(weighting_has_function=True, weighting_function=1, weighting_r0=0.0),
        "invalid SOAP weighting parameters",
    ),
    (
        "c negative",
        valid(weighting_has_function=True, weighting_function=1, weighting_c=-1.0),
        "invalid SOAP weighting parameters",
    ),
    (
        "d nan",
        valid(weighting_has_function=True, weighting_function=3, weighting_d=math.nan),
        "invalid SOAP weighting parameters",
    ),
    (
        "m inf",
        valid(weighting_has_function=True, weighting_function=1, weighting_m=math.inf),
        "invalid SOAP weighting parameters",
    ),
    # check 9
    ("w0 negative", valid(weighting_has_w0=True, weighting_w0=-1.0), "invalid SOAP w0 weighting"),
    ("w0 inf", valid(weighting_has_w0=True, weighting_w0=math.inf), "invalid SOAP w0 weighting"),
    # power weighting that divides by zero at the centre
    ("power d 0", valid(weighting_has_function=True, weighting_function=2), P),
    ("power d -0", valid(weighting_has_function=True, weighting_function=2, weighting_d=-0.0), P),
    # Gaussian-type exponents that make the tables infinite
    ("alpha -a", valid(alphas=[0.5, -2.0, 0.7, 1.2]), P),
    ("alpha below -a", valid(alphas=[0.5, -3.0, 0.7, 1.2]), P),
    ("sigma underflows a", valid(sigma=1e-160), P),
    ("a^l overflows", valid(sigma=1e-154, l_max=2, alphas=[1.0] * 6, betas=[1.0] * 12), P),
    ("alpha huge", valid(alphas=[0.5, 1.7e308, 0.7, 1.2]), P),
    (
        "alpha just above -a",
        valid(alphas=[0.5, -1.999, 0.7, 1.2]),
        P,
    ),  # exp(3998 r^2) overflows in range
]


EMPTY = (np.zeros(0, np.int32), np.zeros((0, 3)), np.eye(3) * 8)


@pytest.mark.parametrize(
    "options, message", [c[1:] for c in OPTION_ERRORS], ids=[c[0] for c in OPTION_ERRORS]
)
def test_option_checks(options, message):
    # One structure without atoms: the option checks run all the same, and the
    # output (created before the checks) has no rows even for absurd widths.
    control = v.ComputeControl()
    control.reset(7)
    with pytest.raises(ValueError) as error:
        v.SoapCalculator(options).compute(*batch(EMPTY), control)
    assert str(error.value) == message
    assert control.total() == 7  # every check runs before the reset


ACCEPTED = [
    ("l_max 20", valid(l_max=20, alphas=[1.0] * 42, betas=[1.0] * 84)),
    ("grid at r_cut, 0 and -0", tabulated(radial_grid=[-0.0, 0.0, 3.0])),
    ("no function, function 0, r0 -1", valid(weighting_function=0, weighting_r0=-1.0)),
    (
        "power with w0",
        valid(
            weighting_has_function=True,
            weighting_function=2,
            weighting_has_w0=True,
            weighting_w0=0.5,
        ),
    ),
    ("power with d", valid(weighting_has_function=True, weighting_function=2, weighting_d=0.1)),
    ("power with m 0", valid(weighting_has_function=True, weighting_function=2, weighting_m=0.0)),
    ("negative alpha", valid(alphas=[0.5, -1.0, 0.7, 1.2])),
    (
        "weights -0",
        valid(
            weighting_has_function=True, weighting_function=3, weighting_c=-0.0, weighting_d=-0.0
        ),
    ),
]


@pytest.mark.parametrize("options", [c[1] for c in ACCEPTED], ids=[c[0] for c in ACCEPTED])
def test_accepted_edge_options(options):
    rows = v.SoapCalculator(options).compute(
        *batch(ONE_ATOM, ([1, 1], [[0, 0, 0], [1.1, 0.3, 0.2]], np.eye(3) * 6))
    )
    assert np.isfinite(rows).all()


def two_atoms(**overrides):
    numbers, positions, cells, pbc, offsets = batch(([1, 1], [[0, 0, 0], [1, 1, 1]], np.eye(3) * 5))
    arrays = dict(numbers=numbers, positions=positions, cells=cells, pbc=pbc, offsets=offsets)
    arrays.update(overrides)
    return arrays


BATCH_ERRORS = [
    (
        "offsets decreasing",
        dict(
            offsets=np.array([0, 2, 1]),
            cells=np.stack([np.eye(3)] * 2),
            pbc=np.ones((2, 3), np.int32),
        ),
        "offsets must be monotonic",
    ),
    (
        "not periodic",
        dict(pbc=np.array([[1, 1, 0]], np.int32)),
        "only fully periodic structures are supported",
    ),
    ("singular", dict(cells=np.zeros((1, 3, 3))), "cell matrix is singular"),
    (
        "offsets short",
        dict(offsets=np.array([0, 1])),
        "offsets do not describe the flattened arrays",
    ),
    (
        "nan position",
        dict(positions=np.array([[0, 0, 0], [np.nan, 1, 1]])),
        "positions must be finite",
    ),
    ("zero number", dict(numbers=np.array([1, 0], np.int32)), "atomic numbers must be positive"),
    (
        "foreign number",
        dict(numbers=np.array([1, 8], np.int32)),
        "batch contains an atomic number outside calculator species",
    ),
    ("shapes", dict(offsets=np.zeros(0, np.int64)), "invalid StructureBatch array shapes"),
    (
        "lengths",
        dict(numbers=np.array([1, 1, 1], np.int32)),
        "StructureBatch arrays have inconsistent lengths",
    ),
]


@pytest.mark.parametrize(
    "overrides, message", [c[1:] for c in BATCH_ERRORS], ids=[c[0] for c in BATCH_ERRORS]
)
def test_batch_checks_come_before_option_checks(overrides, message):
    calc = v.SoapCalculator(valid(n_max=0))  # invalid options: the batch message wins
    with pytest.raises(ValueError) as error:
        calc.compute(**two_atoms(**overrides))
    assert str(error.value) == message


@pytest.mark.parametrize(
    "options, message",
    [
        (v.SoapOptions(), "batch contains an atomic number outside calculator species"),
        (soap_options(species=[1], species_weights=[1.0]), "invalid SOAP radial basis size"),
        (
            soap_options(species=[1, 1], species_weights=[1.0, 1.0]),
            "species must not contain duplicates",
        ),
        (soap_options(species=[1]), P),
    ],
)
def test_default_options_are_refused_in_order(options, message):
    with pytest.raises(ValueError) as error:
        v.SoapCalculator(options).compute(*batch(ONE_ATOM))
    assert str(error.value) == message


def test_size_faults_are_clear_errors_before_allocation():
    huge = v.SoapCalculator(soap_options(species=[1, 2, 3], n_max=2**31 - 1, l_max=6))
    with pytest.raises(OverflowError, match="SOAP feature count is too large"):
        _ = huge.feature_count
    # a record its checks refuse sizes no output: compute reports the record's own message
    with pytest.raises(ValueError, match="invalid SOAP"):
        huge.compute(*batch(ONE_ATOM))
    wide = v.SoapCalculator(soap_options(species=[1], n_max=10**6, l_max=6, species_weights=[1.0]))
    assert wide.feature_count == 10**6 * (10**6 + 1) // 2 * 7
    with pytest.raises(ValueError, match="invalid SOAP"):
        wide.compute(*batch(ONE_ATOM))
    negative = v.SoapCalculator(soap_options(species=[1], l_max=-2, species_weights=[1.0]))
    assert negative.feature_count < 0
    with pytest.raises(ValueError, match="invalid SOAP"):
        negative.compute(*batch(ONE_ATOM))


def test_empty_batch_gives_no_rows_and_counts_nothing():
    o = valid(inner_average=True)
    control = v.ComputeControl()
    control.reset(5)
    rows = v.SoapCalculator(o).compute(
        np.zeros(0, np.int32),
        np.zeros((0, 3)),
        np.zeros((0, 3, 3)),
        np.zeros((0, 3), np.int32),
        np.array([0]),
        control,
    )
    assert rows.shape == (0, v.SoapCalculator(o).feature_count)
    assert control.total() == 0 and control.completed() == 0


# ------------------------------------------------------------ class surface


def test_construction_and_properties():
    calc = v.SoapCalculator(v.SoapOptions())
    assert calc.species == [] and calc.feature_count == 0
    o = soap_options(species=[1, 8], n_max=3, l_max=2)
    calc = v.SoapCalculator(o)
    o.species = [1]
    o.n_max = 5
    assert calc.species == [1, 8] and calc.feature_count == 63
    read = calc.species
    read.append(3)
    assert calc.species == [1, 8]
    with pytest.raises(AttributeError):
        calc.feature_count = 3
    with pytest.raises(AttributeError):
        calc.extra = 1

    class Derived(v.SoapOptions):
        pass

    assert v.SoapCalculator(Derived()).species == []


@pytest.mark.parametrize(
    "make",
    [
        lambda: v.SoapCalculator(options=v.SoapOptions()),
        lambda: v.SoapCalculator(None),
        lambda: v.SoapCalculator(v.SoapTurboOptions()),
        lambda: v.SoapCalculator(),
    ],
)
def test_construction_refuses_anything_but_one_positional_record(make):
    with pytest.raises(TypeError):
        make()


def test_call_arguments_take_no_part():
    calc = v.SoapCalculator(valid(inner_average=True))
    arrays = batch(ONE_ATOM, ONE_ATOM, ONE_ATOM)
    with pytest.raises(TypeError):
        calc.compute(*arrays, 2)  # the sixth positional parameter is control
    rows = calc.compute(*arrays, num_threads=2, inner_average=False, outer_average=True)
    assert rows.shape[0] == 3
    keywords = calc.compute(
        offsets=arrays[4],
        pbc=arrays[3],
        cells=arrays[2],
        positions=arrays[1],
        numbers=arrays[0],
        inner_average=False,
        control=None,
        num_threads=-5,
    )
    np.testing.assert_array_equal(rows, keywords)
    per_atom = v.SoapCalculator(valid()).compute(*arrays, None, 0, True, True)
    assert per_atom.shape[0] == 3


# -------------------------------------------------- concurrency, cancellation


def long_options():
    rng = np.random.default_rng(21)
    return standard_options(rng, species=(29,), n=8, L=6, sigma=0.5, r_cut=5.0)


def long_batch(structures):
    numbers, positions, cell = fcc(3.61, 2)
    jitter = np.random.default_rng(22)
    return batch(
        *[
            (numbers, positions + jitter.normal(0, 0.05, positions.shape), cell)
            for _ in range(structures)
        ]
    )


def test_two_calculators_run_side_by_side():
    arrays_a, arrays_b = long_batch(240), long_batch(30)
    calc_a, calc_b = v.SoapCalculator(long_options()), v.SoapCalculator(long_options())
    first, second = v.ComputeControl(), v.ComputeControl()
    thread_a, box_a = run_in_thread(lambda: calc_a.compute(*arrays_a, first))
    wait_until(lambda: first.completed() > 0)
    thread_b, box_b = run_in_thread(lambda: calc_b.compute(*arrays_b, second))
    both = False
    # Sampling both counters while the second call runs is the point here.
    while thread_b.is_alive():
        if 0 < second.completed() < second.total() and first.completed() < first.total():
            both = True
        time.sleep(0.0005)
    thread_b.join()
    thread_a.join()
    assert both, "the two calculators did not compute at the same time"
    assert "error" not in box_a and "error" not in box_b


def test_cancel_from_another_thread_stops_a_batch():
    calc = v.SoapCalculator(long_options())
    arrays = long_batch(200)
    control = v.ComputeControl()
    thread, box = run_in_thread(lambda: calc.compute(*arrays, control))
    wait_until(lambda: control.completed() >= 2)
    control.cancel()
    thread.join()
    assert isinstance(box.get("error"), v.CancelledError)
    assert str(box["error"]) == "descriptor computation cancelled"
    assert control.total() == 200
    assert 2 <= control.completed() < 200
    assert control.cancelled()


def test_cancel_from_another_thread_stops_a_single_structure():
    calc = v.SoapCalculator(long_options())
    numbers, positions, cell = fcc(3.61, 7)
    control = v.ComputeControl()
    thread, box = run_in_thread(lambda: calc.compute(*batch((numbers, positions, cell)), control))
    wait_until(lambda: control.total() == 1)
    control.cancel()
    thread.join()
    assert isinstance(box.get("error"), v.CancelledError)
    assert control.completed() == 0


def test_cancel_before_the_call_is_cleared_by_the_reset():
    control = v.ComputeControl()
    control.cancel()
    rows = v.SoapCalculator(valid()).compute(*batch(ONE_ATOM, ONE_ATOM, ONE_ATOM), control)
    assert rows.shape[0] == 3
    assert control.completed() == 3 and control.total() == 3 and not control.cancelled()
    control.cancel()
    v.SoapCalculator(valid()).compute(*batch(ONE_ATOM), control)
    assert control.completed() == 1 and control.total() == 1


def test_refused_record_allocates_no_output_before_its_message():
    # n_max 2^15 with l_max 3 and one atom would be a 17 GB row; the record is
    # refused (its tables are empty), and that must not cost the allocation.
    child = """
        import numpy as np, _velnor as v
        o = v.SoapOptions(); o.species = [1]; o.species_weights = [1.0]
        o.n_max = 1 << 15; o.l_max = 3; o.inner_average = False
        try:
            v.SoapCalculator(o).compute([1], [[0.0, 0, 0]], [np.eye(3) * 10], [[1, 1, 1]], [0, 1])
        except ValueError as e:
            print(e)
    """
    out = helpers.run_limited(child, memory=2 << 30, timeout=60)
    assert out.stdout.strip() == "invalid SOAP radial basis size", out.stderr
