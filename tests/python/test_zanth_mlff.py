"""ZANTHMlffCalculator: option checks, radial basis, rows against an
independent NumPy/SciPy reading of the descriptor, invariances, errors,
closing and cancellation."""

import itertools
import threading
import time

import numpy as np
import pytest
from scipy.optimize import brentq
from scipy.special import eval_legendre, spherical_jn

import _velnor
from helpers import make_batch as batch_of
from helpers import random_triclinic, wait_until

CASES_SPECIES = [1, 8]


def make_options(species=(29,), **fields):
    options = _velnor.ZANTHMlffOptions()
    options.species = list(species)
    for name, value in fields.items():
        setattr(options, name, value)
    return options


def compute(calc, numbers, positions, cell, control=None):
    return calc.compute(*batch_of([(numbers, positions, cell)]), control)


# --- Independent reference -------------------------------------------------


def bessel_zeros(l, count):
    """First `count` positive zeros of j_l by bracketing on a fine grid."""
    zeros, x = [], 0.5
    while len(zeros) < count:
        a, b = x, x + 0.05
        if spherical_jn(l, a) * spherical_jn(l, b) < 0:
            zeros.append(brentq(lambda t: spherical_jn(l, t), a, b, xtol=1e-15))
        x = b
    return np.array(zeros)


def reference_basis(n_radial, l_max, r_cut):
    zeros = [bessel_zeros(l, n_radial) for l in range(l_max + 1)]
    z_max = min(z[-1] for z in zeros)
    counts = [max(1, int(np.sum(z <= z_max + 1e-9))) for z in zeros]
    # int_0^rc j_l(z r/rc)^2 r^2 dr = rc^3/2 j_{l+1}(z)^2 at a zero z of j_l.
    norms = [
        np.sqrt(r_cut**3 / 2) * np.abs(spherical_jn(l + 1, zeros[l][: counts[l]]))
        for l in range(l_max + 1)
    ]
    return zeros, counts, norms


def reference_cutoff(kind, r, rc):
    if r > rc:
        return 0.0
    if kind == 0:
        return 0.5 * (np.cos(np.pi * r / rc) + 1)
    if kind == 1:
        y = 4 * r / rc - 3
        return 1.0 if y < -1 else (0.0 if y >= 1 else (y**3 - 3 * y + 2) / 4)
    r0 = rc - 0.5 if rc > 0.5 else rc / 2
    value = (
        1.0
        if r <= r0
        else (rc**2 - r**2) ** 2 * (rc**2 + 2 * r**2 - 3 * r0**2) / (rc**2 - r0**2) ** 3
    )
    return value / (1 + (r / 2) ** 7) if kind == 3 else value


def reference_neighbours(positions, cell, i, rc):
    inv = np.linalg.inv(cell)
    reach = [int(np.floor(rc * np.linalg.norm(inv[:, d]) + 1)) for d in range(3)]
    out = []
    for shift in itertools.product(*[range(-n, n + 1) for n in reach]):
        d = positions + np.array(shift) @ cell - positions[i]
        d2 = np.einsum("ij,ij->i", d, d)
        for j in np.nonzero((d2 <= rc * rc) & (d2 > 1e-24))[0]:
            out.append((j, d[j]))
    return out


def reference_rows(numbers, positions, cell, o):
    species = list(o.species)
    S = len(species)
    zeros, counts, norms = reference_basis(o.n_radial, o.l_max, o.r_cut)
    rows = []
    for i in range(len(numbers)):
        neigh = reference_neighbours(positions, cell, i, o.r_cut)
        radial = np.zeros(S * counts[0])
        blocks = []
        g = {}
        for l in range(o.l_max + 1):
            n = counts[l]
            g[l] = np.zeros((len(neigh), S * n))
            for m, (j, d) in enumerate(neigh):
                r = np.linalg.norm(d)
                s = species.index(numbers[j])
                g[l][m, s * n : (s + 1) * n] = (
                    spherical_jn(l, zeros[l][:n] * r / o.r_cut)
                    * reference_cutoff(o.cutoff_function, r, o.r_cut)
                    / norms[l]
                )
        if neigh:
            radial = g[0].sum(axis=0) / (2 * np.sqrt(np.pi))
            unit = np.array([d / np.linalg.norm(d) for _, d in neigh])
            cos = np.clip(unit @ unit.T, -1, 1)
        for l in range(o.l_max + 1):
            b = S * counts[l]
            if not neigh:
                blocks.append(np.zeros(b * (b + 1) // 2))
                continue
            P = eval_legendre(l, cos) * (2 * l + 1) / (4 * np.pi)
            if o.exclude_self_interaction:
                np.fill_diagonal(P, 0.0)
            p = np.sqrt(8 * np.pi**2 / (2 * l + 1)) * g[l].T @ P @ g[l]
            blocks.append(p[np.triu_indices(b)])
        angular = np.concatenate(blocks)
        if neigh:
            if o.normalize_radial and radial @ radial > 1e-20:
                radial = radial / np.linalg.norm(radial)
            if o.normalize_angular and angular @ angular > 1e-20:
                angular = angular / np.linalg.norm(angular)
        parts = []
        if o.include_radial:
            parts.append(radial * (np.sqrt(o.radial_weight) if o.super_vector else 1))
        if o.include_angular:
            parts.append(angular * (np.sqrt(o.angular_weight) if o.super_vector else 1))
        row = np.concatenate(parts)
        if o.super_vector and row @ row > 1e-20:
            row = row / np.linalg.norm(row)
        rows.append(row)
    return np.array(rows)


@pytest.fixture
def oxide(rng):
    positions, cell = random_triclinic(rng, 7, scale=4.5)
    numbers = np.array([8, 1, 8, 1, 1, 8, 8], np.int32)
    return numbers, positions, cell


# --- Radial basis and feature counts ----------------------------------------


def test_default_counts_and_feature_counts():
    one = _velnor.ZANTHMlffCalculator(make_options([29]))
    assert one.radial_counts == [8, 7, 7, 6, 6]
    assert one.feature_count == 8 + 36 + 28 + 28 + 21 + 21 == 142
    assert one.species == [29]
    two = _velnor.ZANTHMlffCalculator(make_options([8, 29]))
    assert two.feature_count == 518


@pytest.mark.parametrize("S", [1, 2, 3])
def test_smallest_basis_feature_count(S):
    calc = _velnor.ZANTHMlffCalculator(make_options(range(1, S + 1), n_radial=1, l_max=0))
    assert calc.radial_counts == [1]
    assert calc.feature_count == S + S * (S + 1) // 2


@pytest.mark.parametrize(
    "radial,angular,expected", [(True, False, 16), (False, True, 502), (True, True, 518)]
)
def test_feature_count_by_blocks(radial, angular, expected):
    calc = _velnor.ZANTHMlffCalculator(
        make_options([8, 29], include_radial=radial, include_angular=angular)
    )
    assert calc.feature_count == expected


@pytest.mark.parametrize("l_max,n_radial", [(8, 8), (12, 6), (16, 10)])
def test_radial_counts_follow_true_bessel_zeros(l_max, n_radial):
    # From l = 9 on, an upward recurrence meets rounding noise below the first
    # zero and reports false zeros; the counts must follow the true zeros.
    _, counts, _ = reference_basis(n_radial, l_max, 6.0)
    calc = _velnor.ZANTHMlffCalculator(make_options(n_radial=n_radial, l_max=l_max))
    assert calc.radial_counts == counts


# --- Rows against the reference ----------------------------------------------

OPTION_SETS = [
    {},
    {"exclude_self_interaction": False},
    {"cutoff_function": 1, "l_max": 3},
    {"cutoff_function": 2, "r_cut": 3.2},
    {"cutoff_function": 3, "n_radial": 5},
    {"normalize_radial": True, "normalize_angular": True},
    {"super_vector": True, "radial_weight": 0.3, "angular_weight": 2.0},
    {"super_vector": True, "angular_weight": 0.0, "normalize_radial": True},
    {"include_radial": False, "normalize_angular": True},
    {"include_angular": False},
    {"l_max": 8, "n_radial": 4, "exclude_self_interaction": False},
]


@pytest.mark.parametrize("fields", OPTION_SETS)
def test_rows_match_numpy_reference(oxide, fields):
    options = make_options(CASES_SPECIES, **{"r_cut": 4.0, **fields})
    calc = _velnor.ZANTHMlffCalculator(options)
    got = compute(calc, *oxide)
    want = reference_rows(*oxide, options)
    assert got.shape == (7, calc.feature_count)
    np.testing.assert_allclose(got, want, rtol=1e-9, atol=1e-12 * np.abs(want).max())


@pytest.mark.parametrize(
    "l_max,n_radial,r",
    [
        (8, 3, 1.7),
        # From l = 58 on, j_l(1e-4) (the zero scan's first sample) underflows to
        # exactly 0, which must not be taken for a zero of j_l: such a false zero
        # near 1e-4 has a norm of about 0 and turns the row into NaN.
        (60, 2, 5.6),
    ],
)
def test_high_degree_features_follow_closed_form_norms(l_max, n_radial, r):
    # One neighbour: p_l(a, a) = s_l c_l g_{l,a}^2 with P_l(1) = 1, so every
    # g_{l,n} = j_l(z r/rc) f_c(r) / (sqrt(rc^3/2) |j_{l+1}(z)|) can be read
    # back. Wrong norms at l >= 6 make these features vanish or explode.
    rc = 6.0
    options = make_options(
        [1],
        l_max=l_max,
        n_radial=n_radial,
        r_cut=rc,
        exclude_self_interaction=False,
        include_radial=False,
    )
    calc = _velnor.ZANTHMlffCalculator(options)
    row = compute(calc, [1, 1], [[0, 0, 0], [r, 0, 0]], np.eye(3) * 20.0)[0]
    zeros, counts, norms = reference_basis(n_radial, l_max, rc)
    assert calc.radial_counts == counts
    column = 0
    for l in range(l_max + 1):
        n = counts[l]
        block = row[column : column + n * (n + 1) // 2]
        column += n * (n + 1) // 2
        diag = block[[a * n - a * (a - 1) // 2 for a in range(n)]]
        g = spherical_jn(l, zeros[l][:n] * r / rc) * reference_cutoff(0, r, rc) / norms[l]
        s_c = np.sqrt(8 * np.pi**2 / (2 * l + 1)) * (2 * l + 1) / (4 * np.pi)
        np.testing.assert_allclose(diag, s_c * g**2, rtol=1e-11)
        assert np.all(np.abs(g) > 1e-6)
    assert column == len(row)


def test_two_atom_exact_values():
    # H-H at 1.5 in a cubic cell of edge 20, n_radial 1, l_max 0, r_cut 6.
    options = make_options([1], n_radial=1, l_max=0, exclude_self_interaction=False)
    row = compute(
        _velnor.ZANTHMlffCalculator(options), [1, 1], [[0, 0, 0], [1.5, 0, 0]], np.eye(3) * 20
    )
    fc = 0.8535533905932737
    g = np.sin(np.pi * 0.25) / (np.pi * 0.25) * fc / (np.sqrt(108.0) / np.pi)
    np.testing.assert_allclose(row[:, 0], g / (2 * np.sqrt(np.pi)), rtol=1e-14)
    np.testing.assert_allclose(row[:, 1], np.sqrt(8 * np.pi**2) / (4 * np.pi) * g * g, rtol=1e-13)
    options.exclude_self_interaction = True
    row = compute(
        _velnor.ZANTHMlffCalculator(options), [1, 1], [[0, 0, 0], [1.5, 0, 0]], np.eye(3) * 20
    )
    assert np.all(row[:, 1] == 0.0)


def test_isolated_coincident_and_absent_species():
    options = make_options([1, 8], normalize_radial=True, normalize_angular=True, super_vector=True)
    calc = _velnor.ZANTHMlffCalculator(options)
    # Atom 0 isolated; atoms 1 and 2 share a position and do not see each other.
    positions = [[0, 0, 0], [10, 10, 10], [10, 10, 10]]
    rows = compute(calc, [1, 1, 1], positions, np.eye(3) * 20)
    assert np.all(rows == 0.0)
    # Only hydrogen around: every entry touching oxygen channels stays zero.
    rows = compute(calc, [1, 1], [[0, 0, 0], [1.2, 0.3, 0]], np.eye(3) * 20)
    n0 = calc.radial_counts[0]
    assert np.all(rows[:, n0 : 2 * n0] == 0.0) and np.any(rows[:, :n0] != 0.0)


def test_periodic_image_of_centre_is_a_neighbour():
    calc = _velnor.ZANTHMlffCalculator(make_options([1]))
    row = compute(calc, [1], [[0.1, 0.2, 0.3]], np.eye(3) * 3.0)[0]
    assert np.any(row != 0.0)


def test_super_vector_unit_length_and_zero_angular_weight(oxide):
    calc = _velnor.ZANTHMlffCalculator(make_options(CASES_SPECIES, super_vector=True))
    rows = compute(calc, *oxide)
    np.testing.assert_allclose(np.linalg.norm(rows, axis=1), 1.0, rtol=1e-14)
    calc = _velnor.ZANTHMlffCalculator(
        make_options(CASES_SPECIES, super_vector=True, angular_weight=0.0)
    )
    rows = compute(calc, *oxide)
    assert np.all(rows[:, 2 * calc.radial_counts[0] :] == 0.0)
    np.testing.assert_allclose(np.linalg.norm(rows, axis=1), 1.0, rtol=1e-14)


# --- Invariances --------------------------------------------------------------


def test_invariances(oxide, rng):
    numbers, positions, cell = oxide
    calc = _velnor.ZANTHMlffCalculator(make_options(CASES_SPECIES, r_cut=4.5))
    base = compute(calc, numbers, positions, cell)
    tol = dict(rtol=1e-10, atol=1e-12 * np.abs(base).max())
    q, _ = np.linalg.qr(rng.normal(size=(3, 3)))
    np.testing.assert_allclose(compute(calc, numbers, positions @ q.T, cell @ q.T), base, **tol)
    np.testing.assert_allclose(
        compute(calc, numbers, positions + [0.7, -1.3, 2.1], cell), base, **tol
    )
    shifted = positions.copy()
    shifted[[1, 4]] += np.array([[1, 0, -1], [0, 2, 1]]) @ cell
    np.testing.assert_allclose(compute(calc, numbers, shifted, cell), base, **tol)
    perm = rng.permutation(len(numbers))
    np.testing.assert_allclose(
        compute(calc, numbers[perm], positions[perm], cell), base[perm], **tol
    )
    grid = np.array(list(itertools.product(range(2), repeat=3)))
    super_positions = (positions[None] + (grid @ cell)[:, None]).reshape(-1, 3)
    rows = compute(calc, np.tile(numbers, 8), super_positions, 2 * cell)
    np.testing.assert_allclose(rows, np.tile(base, (8, 1)), **tol)


def test_structures_of_a_batch_are_independent(oxide):
    calc = _velnor.ZANTHMlffCalculator(make_options(CASES_SPECIES))
    numbers, positions, cell = oxide
    other = (np.array([1, 8], np.int32), np.array([[0, 0, 0], [1.0, 0.5, 0]]), np.eye(3) * 6)
    rows = calc.compute(*batch_of([oxide, other, oxide]))
    np.testing.assert_array_equal(rows[:7], compute(calc, *oxide))
    np.testing.assert_array_equal(rows[7:9], compute(calc, *other))
    np.testing.assert_array_equal(rows[9:], rows[:7])


def rattled_fcc(rng, reps, number):
    numbers = np.full(4 * reps**3, number, np.int32)
    grid = np.array(list(itertools.product(range(reps), repeat=3)))
    basis = np.array([[0, 0, 0], [0, 0.5, 0.5], [0.5, 0, 0.5], [0.5, 0.5, 0]])
    cell = np.eye(3) * 3.61 * reps
    positions = ((grid[:, None] + basis[None]).reshape(-1, 3) / reps) @ cell
    return numbers, positions + rng.normal(0.0, 0.1, positions.shape), cell


def test_structures_searched_in_several_blocks_give_the_same_rows_alone_and_batched():
    # 864 atoms at r_cut 5.5 hold about 48,000 neighbour entries, several
    # blocks of rows; the other structures are of another species and small.
    rng = np.random.default_rng(5)
    structures = [rattled_fcc(rng, r, z) for r, z in ((6, 29), (1, 8), (2, 29))]
    rows = {}
    for threads in (0, 1):
        fields = dict(r_cut=5.5, l_max=3, n_radial=4, num_threads=threads)
        calc = _velnor.ZANTHMlffCalculator(make_options((8, 29), **fields))
        apart = np.concatenate([compute(calc, *s) for s in structures])
        np.testing.assert_array_equal(calc.compute(*batch_of(structures)), apart)
        rows[threads] = apart
    np.testing.assert_array_equal(rows[0], rows[1])


def test_scratch_kept_from_other_calculators_gives_the_rows_of_a_fresh_thread():
    rng = np.random.default_rng(6)
    small = rattled_fcc(rng, 2, 29)
    calc = _velnor.ZANTHMlffCalculator(make_options(r_cut=4.0, l_max=2, n_radial=3))
    box = {}
    thread = threading.Thread(target=lambda: box.update(rows=compute(calc, *small)))
    thread.start()
    thread.join()
    wide = _velnor.ZANTHMlffCalculator(make_options((8, 29), r_cut=6.5, l_max=6, n_radial=6))
    wide.compute(*batch_of([rattled_fcc(rng, 3, 29), rattled_fcc(rng, 1, 8)]))
    np.testing.assert_array_equal(compute(calc, *small), box["rows"])


# --- Constructor checks, in order ----------------------------------------------

# Check number -> a fault of that check. Each case below breaks its own check
# and every later one it can, so the first failed check must be reported.
LATER_FAULTS = {
    2: dict(r_cut=0.0),
    3: dict(cutoff_function=9),
    4: dict(angular_weight=-2.0),
    7: dict(include_radial=False, include_angular=False),
}
CONSTRUCTOR_CHECKS = [
    (1, [], {}, "ZANTH-MLFF species must not be empty"),
    (2, [0, 0], dict(r_cut=0.0), "invalid ZANTH-MLFF radial or angular parameters"),
    (2, [0, 0], dict(r_cut=-1.0), "invalid ZANTH-MLFF radial or angular parameters"),
    (2, [0, 0], dict(r_cut=float("inf")), "invalid ZANTH-MLFF radial or angular parameters"),
    (2, [0, 0], dict(r_cut=float("nan")), "invalid ZANTH-MLFF radial or angular parameters"),
    (2, [0, 0], dict(n_radial=0), "invalid ZANTH-MLFF radial or angular parameters"),
    (2, [0, 0], dict(l_max=-1), "invalid ZANTH-MLFF radial or angular parameters"),
    (3, [0, 0], dict(cutoff_function=4), "invalid ZANTH-MLFF cutoff function"),
    (3, [0, 0], dict(cutoff_function=-1), "invalid ZANTH-MLFF cutoff function"),
    (4, [0, 0], dict(radial_weight=-1.0), "ZANTH-MLFF weights must be finite and non-negative"),
    (
        4,
        [0, 0],
        dict(radial_weight=float("nan")),
        "ZANTH-MLFF weights must be finite and non-negative",
    ),
    (
        4,
        [0, 0],
        dict(angular_weight=float("inf")),
        "ZANTH-MLFF weights must be finite and non-negative",
    ),
    (5, [6, 0, 6], {}, "ZANTH-MLFF species must be positive"),
    (5, [-3], {}, "ZANTH-MLFF species must be positive"),
    (6, [6, 1, 6], {}, "species must not contain duplicates"),
    (7, [6], {}, "at least one ZANTH-MLFF descriptor block must be enabled"),
]


@pytest.mark.parametrize("check,species,own,message", CONSTRUCTOR_CHECKS)
def test_constructor_checks_in_order(check, species, own, message):
    fields = {}
    for later, fault in LATER_FAULTS.items():
        if later >= check:
            fields.update(fault)
    fields.update(own)
    with pytest.raises(ValueError) as info:
        _velnor.ZANTHMlffCalculator(make_options(species, **fields))
    assert str(info.value) == message


@pytest.mark.parametrize(
    "fields",
    [
        dict(r_cut=5e-324),
        dict(radial_weight=-0.0, angular_weight=0.0),
        dict(include_radial=False),
        dict(include_angular=False),
    ],
)
def test_constructor_accepts_boundary_values(fields):
    _velnor.ZANTHMlffCalculator(make_options([6], **fields))


def test_weights_checked_without_super_vector():
    with pytest.raises(ValueError, match="weights"):
        _velnor.ZANTHMlffCalculator(make_options([6], super_vector=False, radial_weight=-1.0))


@pytest.mark.parametrize(
    "l_max,n_radial", [(2**31 - 1, 8), (4, 2**31 - 1), (2**31 - 1, 2**31 - 1), (5000, 8)]
)
def test_huge_basis_fails_at_once(l_max, n_radial):
    # Sizes are counted in 64-bit before anything is allocated under the lock.
    start = time.perf_counter()
    with pytest.raises(OverflowError, match="^ZANTH-MLFF radial basis is too large$"):
        _velnor.ZANTHMlffCalculator(make_options([6], l_max=l_max, n_radial=n_radial))
    assert time.perf_counter() - start < 5.0


def test_construction_argument_types():
    for bad in (None, _velnor.AcsfOptions(), 3):
        with pytest.raises(TypeError):
            _velnor.ZANTHMlffCalculator(bad)
    with pytest.raises(TypeError):
        _velnor.ZANTHMlffCalculator(options=make_options())
    with pytest.raises(ValueError, match="must not be empty"):
        _velnor.ZANTHMlffCalculator(_velnor.ZANTHMlffOptions())


def test_properties_are_read_only_copies():
    options = make_options([6, 1])
    calc = _velnor.ZANTHMlffCalculator(options)
    options.species.append(8)
    options.l_max = 2
    assert calc.species == [6, 1] and len(calc.radial_counts) == 5
    counts = calc.radial_counts
    counts.append(99)
    assert calc.radial_counts == [8, 7, 7, 6, 6] and calc.feature_count == 518
    for name in ("radial_counts", "feature_count", "species"):
        with pytest.raises(AttributeError):
            setattr(calc, name, 1)
    with pytest.raises(AttributeError):
        calc.extra = 1


# --- compute: arguments, checks in order, closing, cancellation ----------------


def good_batch():
    return batch_of([([1, 8], [[0, 0, 0], [1.0, 0, 0]], np.eye(3) * 5)])


def test_compute_keywords_and_control():
    calc = _velnor.ZANTHMlffCalculator(make_options(CASES_SPECIES))
    n, p, c, b, o = good_batch()
    base = calc.compute(n, p, c, b, o)
    np.testing.assert_array_equal(
        calc.compute(offsets=o, pbc=b, cells=c, positions=p, numbers=n), base
    )
    control = _velnor.ComputeControl()
    control.cancel()  # cleared by the reset: the call runs
    np.testing.assert_array_equal(calc.compute(n, p, c, b, o, control), base)
    assert (control.cancelled(), control.completed(), control.total()) == (False, 1, 1)
    with pytest.raises(TypeError):
        calc.compute(n, p, c, b, o, 3)


def _bad(kind):
    n, p, c, b, o = (
        np.array(a)
        for a in batch_of(
            [
                ([1, 8], [[0, 0, 0], [1.0, 0, 0]], np.eye(3) * 5),
                ([1, 1], [[0, 0, 0], [1.0, 0, 0]], np.eye(3) * 5),
            ]
        )
    )
    p = p.astype(float)
    if kind == "shape":
        o = np.zeros(0, np.int64)
    elif kind == "length":
        n = np.append(n, 1)
    elif kind == "monotonic":
        o = np.array([0, 3, 2])
        n[0] = 99
    elif kind == "periodic":
        b[0, 2] = 0
        c[0] = 0.0
    elif kind == "singular":
        c[1] = np.diag([1.0, 1.0, 0.0])
        o[-1] = 3
    elif kind == "cover":
        o = np.array([0, 1, 3])
        p[3, 0] = np.nan
    elif kind == "finite":
        p[3, 0] = np.nan
        n[0] = 99
    elif kind == "positive":
        n[1] = 0
        n[2] = 99
    elif kind == "species":
        n[3] = 99
    return n, p, c, b, o


COMPUTE_CHECKS = [
    ("shape", "invalid StructureBatch array shapes"),
    ("length", "StructureBatch arrays have inconsistent lengths"),
    ("monotonic", "offsets must be monotonic"),
    ("periodic", "only fully periodic structures are supported"),
    ("singular", "cell matrix is singular"),
    ("cover", "offsets do not describe the flattened arrays"),
    ("finite", "positions must be finite"),
    ("positive", "atomic numbers must be positive"),
    ("species", "batch contains an atomic number outside calculator species"),
]


@pytest.mark.parametrize("kind,message", COMPUTE_CHECKS)
def test_compute_checks_in_order(kind, message):
    calc = _velnor.ZANTHMlffCalculator(make_options(CASES_SPECIES))
    with pytest.raises(ValueError) as info:
        calc.compute(*_bad(kind))
    assert str(info.value) == message
    # The closed flag is tested before the batch checks (shapes come earlier,
    # while the arrays are converted).
    calc.close()
    expected = message if kind in ("shape", "length") else "ZANTH-MLFF calculator is closed"
    with pytest.raises(ValueError if kind in ("shape", "length") else RuntimeError, match=expected):
        calc.compute(*_bad(kind))


def large_batch(n_structures=400, reps=2):
    """Many small copper crystals (a few milliseconds each)."""
    rng = np.random.default_rng(3)
    a = 3.615
    fcc = np.array([[0, 0, 0], [0, 0.5, 0.5], [0.5, 0, 0.5], [0.5, 0.5, 0]])
    grid = np.array(list(itertools.product(range(reps), repeat=3)))
    frac = (grid[:, None] + fcc[None]).reshape(-1, 3)
    structures = []
    for _ in range(n_structures):
        positions = frac * a + rng.normal(0, 0.03, frac.shape)
        structures.append((np.full(len(frac), 29), positions, np.eye(3) * a * reps))
    return batch_of(structures)


def test_cancel_from_another_thread():
    calc = _velnor.ZANTHMlffCalculator(make_options([29]))
    batch = large_batch(400)
    control = _velnor.ComputeControl()
    outcome = {}

    def run():
        try:
            outcome["rows"] = calc.compute(*batch, control)
        except BaseException as error:  # noqa: BLE001
            outcome["error"] = error

    worker = threading.Thread(target=run)
    worker.start()
    wait_until(lambda: control.completed() >= 5, worker)
    seen = control.completed()
    control.cancel()
    worker.join()
    error = outcome.get("error")
    assert type(error) is _velnor.CancelledError and not isinstance(error, RuntimeError)
    assert str(error) == "descriptor computation cancelled"
    # The structure in progress is finished and counted, the rest skipped.
    assert control.total() == 400
    assert seen <= control.completed() < 400
    assert control.cancelled()


def test_empty_structures_and_batches():
    calc = _velnor.ZANTHMlffCalculator(make_options([1, 8]))
    # No structures: every row stays zero whatever the number of atoms.
    rows = calc.compute(
        [1, 8], np.zeros((2, 3)), np.zeros((0, 3, 3)), np.zeros((0, 3), np.int32), [0]
    )
    assert rows.shape == (2, calc.feature_count) and np.all(rows == 0.0)
    # An empty structure between two others changes nothing.
    a = ([1, 8], [[0, 0, 0], [1.0, 0.2, 0]], np.eye(3) * 5)
    empty = ([], np.zeros((0, 3)), np.eye(3) * 4)
    b = ([8, 8, 1], [[0, 0, 0], [1.1, 0, 0], [0, 1.3, 0.2]], np.eye(3) * 6)
    control = _velnor.ComputeControl()
    rows = calc.compute(*batch_of([a, empty, b]), control)
    np.testing.assert_array_equal(rows, np.vstack([compute(calc, *a), compute(calc, *b)]))
    assert (control.completed(), control.total()) == (3, 3)
