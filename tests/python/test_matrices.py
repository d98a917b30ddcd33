"""Coulomb, sine and Ewald sum matrices (compute_coulomb_matrix, compute_matrix)."""

import numpy as np
import pytest

import _velnor
import helpers
from helpers import make_batch

NAN = float("nan")
INF = float("inf")

NACL = 1.747564594634
CSCL = 1.762674773071
ZINCBLENDE = 1.638055053389


# ---------------------------------------------------------------- helpers


def random_structure(rng, n, scale=4.0, zmax=10):
    return helpers.random_structure(rng, n, range(1, zmax), scale=scale, shear=0.3, dtype=np.int64)


def coulomb_reference(numbers, positions, exponent):
    z = np.asarray(numbers, float)
    d = np.linalg.norm(positions[:, None, :] - positions[None, :, :], axis=-1)
    with np.errstate(divide="ignore"):
        m = np.outer(z, z) / d
    np.fill_diagonal(m, 0.5 * z**exponent)
    return m


def sine_reference(numbers, positions, cell, exponent):
    z = np.asarray(numbers, float)
    frac = (positions[:, None, :] - positions[None, :, :]) @ np.linalg.inv(cell)
    v = np.sin(np.pi * frac) ** 2 @ cell
    length = np.linalg.norm(v, axis=-1)
    with np.errstate(divide="ignore"):
        m = np.where(length > 1e-14, np.outer(z, z) / length, 0.0)
    np.fill_diagonal(m, 0.5 * z**exponent)
    return m


def padded(m, n_max):
    out = np.zeros((n_max, n_max))
    out[: len(m), : len(m)] = m
    return out.ravel()


def eigenspectrum_reference(m, n_max):
    lam = np.linalg.eigvalsh(m)
    lam = lam[np.argsort(-np.abs(lam), kind="stable")]
    return np.concatenate([lam, np.zeros(n_max - len(lam))])


def sorted_l2_reference(m, n_max):
    order = np.argsort(-np.linalg.norm(m, axis=1), kind="stable")
    return padded(m[np.ix_(order, order)], n_max)


def ewald(structure, n_max=None, **kw):
    numbers, positions, cell = structure
    n = len(numbers)
    row = _velnor.compute_matrix(*make_batch([structure]), n_max or n, "none", kind=1, **kw)[0]
    return row.reshape(n_max or n, n_max or n)[:n, :n]


def ewald_energy(m, q):
    q = np.asarray(q, float)
    return np.sum(q**2 * np.diag(m)) + np.sum(np.tril(np.outer(q, q) * m, -1))


FCC = np.array([[0, 0, 0], [0, 0.5, 0.5], [0.5, 0, 0.5], [0.5, 0.5, 0]])


def nacl(a=5.64):
    positions = np.concatenate([FCC, FCC + [0.5, 0, 0]]) * a
    return np.ones(8, int), positions, np.eye(3) * a


def cscl(a=4.12):
    return np.ones(2, int), np.array([[0, 0, 0], [0.5, 0.5, 0.5]]) * a, np.eye(3) * a


def zincblende(a=5.41):
    positions = np.concatenate([FCC, FCC + 0.25]) * a
    return np.ones(8, int), positions, np.eye(3) * a


# ---------------------------------------------------------------- Coulomb and sine


def test_two_hydrogens_coulomb_rows():
    batch = make_batch([([1, 1], [[0, 0, 0], [1.0, 0, 0]], np.eye(3) * 10)])
    none = _velnor.compute_coulomb_matrix(*batch, 3, "none")
    assert none.shape == (1, 9) and none.dtype == np.float64
    np.testing.assert_array_equal(none[0], [0.5, 1, 0, 1, 0.5, 0, 0, 0, 0])
    eig = _velnor.compute_coulomb_matrix(*batch, 3, "eigenspectrum")
    np.testing.assert_allclose(eig[0], [1.5, -0.5, 0], rtol=0, atol=1e-15)
    np.testing.assert_array_equal(_velnor.compute_matrix(*batch, 3, "none", kind=2), none)


@pytest.mark.parametrize("exponent", [2.4, 1.0, 0.5])
@pytest.mark.parametrize("permutation", ["none", "sorted_l2", "eigenspectrum"])
def test_coulomb_and_sine_against_numpy(rng, permutation, exponent):
    structures = [random_structure(rng, n) for n in (5, 1, 7)]
    n_max = 9
    reference = {
        "none": padded,
        "sorted_l2": sorted_l2_reference,
        "eigenspectrum": eigenspectrum_reference,
    }[permutation]
    batch = make_batch(structures)
    coulomb = _velnor.compute_coulomb_matrix(*batch, n_max, permutation, exponent)
    coulomb2 = _velnor.compute_matrix(*batch, n_max, permutation, exponent, kind=2)
    sine = _velnor.compute_matrix(*batch, n_max, permutation, exponent, kind=0)
    np.testing.assert_array_equal(coulomb, coulomb2)
    for s, (numbers, positions, cell) in enumerate(structures):
        np.testing.assert_allclose(
            coulomb[s],
            reference(coulomb_reference(numbers, positions, exponent), n_max),
            rtol=1e-12,
            atol=1e-12,
        )
        np.testing.assert_allclose(
            sine[s],
            reference(sine_reference(numbers, positions, cell, exponent), n_max),
            rtol=1e-12,
            atol=1e-12,
        )


def test_coulomb_uses_default_exponent_and_bytes_permutation(rng):
    structure = random_structure(rng, 4)
    batch = make_batch([structure])
    row = _velnor.compute_coulomb_matrix(*batch, 10, "none")
    np.testing.assert_array_equal(
        row, _velnor.compute_coulomb_matrix(*batch, 10, b"none", 2.4, None)
    )
    np.testing.assert_allclose(
        row[0], padded(coulomb_reference(structure[0], structure[1], 2.4), 10), rtol=1e-13
    )


def test_sorted_l2_keeps_equal_rows_in_order_and_moves_heavy_atom_first():
    # Atoms 0 and 2 have rows of equal norm; atom 1 (Z = 8) has the largest.
    numbers = [1, 8, 1]
    positions = [[-1.0, 0, 0], [0, 0, 0], [1.0, 0, 0]]
    row = _velnor.compute_coulomb_matrix(
        *make_batch([(numbers, positions, np.eye(3) * 9)]), 3, "sorted_l2"
    )[0]
    m = coulomb_reference(np.array(numbers), np.array(positions), 2.4)
    np.testing.assert_array_equal(row, m[np.ix_([1, 0, 2], [1, 0, 2])].ravel())


def test_one_atom_eigenspectrum():
    batch = make_batch([([6], [[0.3, 0.2, 0.1]], np.eye(3) * 5)])
    row = _velnor.compute_matrix(*batch, 3, "eigenspectrum", 2.4, kind=0)[0]
    np.testing.assert_array_equal(row, [0.5 * 6**2.4, 0, 0])


def test_sine_invariant_under_lattice_shifts_of_single_atoms(rng):
    numbers, positions, cell = random_structure(rng, 6)
    shifted = positions.copy()
    shifted[0] += 2 * cell[0] - cell[2]
    shifted[3] += -3 * cell[1] + cell[0] + 4 * cell[2]
    base = _velnor.compute_matrix(*make_batch([(numbers, positions, cell)]), 6, "none", kind=0)
    moved = _velnor.compute_matrix(*make_batch([(numbers, shifted, cell)]), 6, "none", kind=0)
    np.testing.assert_allclose(moved, base, rtol=1e-12)


def test_sine_coincident_modulo_lattice_gives_zero():
    cell = np.eye(3) * 3
    batch = make_batch([([1, 2, 3], [[0, 0, 0], [0, 0, 0], [3.0, 0, 0]], cell)])
    m = _velnor.compute_matrix(*batch, 3, "none", kind=0)[0].reshape(3, 3)
    off = m[~np.eye(3, dtype=bool)]
    np.testing.assert_array_equal(off, 0.0)


def test_coulomb_coincident_atoms_are_infinite():
    batch = make_batch([([1, 1], [[0, 0, 0], [0, 0, 0]], np.eye(3) * 3)])
    m = _velnor.compute_coulomb_matrix(*batch, 2, "none")[0]
    assert m[1] == INF and m[2] == INF


@pytest.mark.parametrize(
    "call",
    [
        lambda b: _velnor.compute_coulomb_matrix(*b, 2, "eigenspectrum"),
        lambda b: _velnor.compute_matrix(*b, 2, "eigenspectrum", kind=2),
    ],
)
def test_eigenspectrum_of_infinite_matrix_fails_cleanly(call):
    # Coincident atoms put +inf into the matrix; the eigensolver sees NaN and
    # must report non-convergence rather than sort NaN.
    batch = make_batch([([1, 1], [[0, 0, 0], [0, 0, 0]], np.eye(3) * 3)])
    with pytest.raises(RuntimeError, match="^symmetric eigensolver failed to converge$"):
        call(batch)


def test_empty_structure_gives_zero_row_in_compute_matrix(rng):
    a = random_structure(rng, 3)
    batch = make_batch([a, ([], np.zeros((0, 3)), np.eye(3) * 4), a])
    for kind in (0, 2):
        rows = _velnor.compute_matrix(*batch, 4, "sorted_l2", kind=kind)
        np.testing.assert_array_equal(rows[1], 0.0)
        np.testing.assert_array_equal(rows[0], rows[2])
        assert np.count_nonzero(rows[0])


def test_zero_structures():
    batch = make_batch([])
    assert _velnor.compute_matrix(*batch, 5, "Eigenspectrum").shape == (0, 25)
    assert _velnor.compute_matrix(*batch, 5, "eigenspectrum", kind=1).shape == (0, 5)
    assert _velnor.compute_coulomb_matrix(*batch, 5, "none").shape == (0, 25)
    assert _velnor.compute_coulomb_matrix(*batch, 2**29, "none").shape == (0, 2**58)
    # The largest n_atoms_max whose square fits passes the bound; a row of
    # 8 * n^2 bytes is then refused before any array exists.
    for call in (_velnor.compute_coulomb_matrix, _velnor.compute_matrix):
        with pytest.raises(OverflowError, match="^output row is too large$"):
            call(*batch, 3037000499, "none")
    with pytest.raises(OverflowError, match="^output row is too large$"):
        _velnor.compute_matrix(*batch, 2**62, "eigenspectrum")


def test_accuracy_is_not_read_for_sine_and_coulomb(rng):
    batch = make_batch([random_structure(rng, 3)])
    for kind in (0, 2):
        np.testing.assert_array_equal(
            _velnor.compute_matrix(*batch, 3, "none", kind=kind, accuracy=2.0, w=-1.0),
            _velnor.compute_matrix(*batch, 3, "none", kind=kind),
        )


# ---------------------------------------------------------------- Ewald


@pytest.mark.parametrize(
    "structure, reference_length, formula_units, madelung",
    [
        (nacl(), 5.64 / 2, 4, NACL),
        (cscl(), 4.12 * np.sqrt(3) / 2, 1, CSCL),
        (zincblende(), 5.41 * np.sqrt(3) / 4, 4, ZINCBLENDE),
    ],
)
def test_madelung_constants(structure, reference_length, formula_units, madelung):
    m = ewald(structure, accuracy=1e-12)
    n = len(m)
    q = np.array([1] * (n // 2) + [-1] * (n // 2))
    constant = -ewald_energy(m, q) * reference_length / formula_units
    assert abs(constant - madelung) < 1e-9


@pytest.mark.parametrize("factor", [0.6, 1.7, 3.0])
def test_ewald_entries_independent_of_splitting(factor):
    structure = zincblende()
    automatic = ewald(structure, accuracy=1e-12)
    alpha = np.sqrt(np.pi) * (8 / 5.41**6) ** (1 / 6)
    split = ewald(structure, accuracy=1e-12, a=factor * alpha)
    np.testing.assert_allclose(split, automatic, rtol=0, atol=1e-10)
    # Cutoffs given explicitly, alpha from w.
    s = np.sqrt(-np.log(1e-12))
    alpha_w = np.sqrt(np.pi) * (8 * factor / 5.41**6) ** (1 / 6)
    both = ewald(structure, w=factor, r_cut=s / alpha_w, g_cut=2 * s * alpha_w)
    np.testing.assert_allclose(both, automatic, rtol=0, atol=1e-10)


SKEWS = [
    np.eye(3, dtype=int),
    np.array([[1, 0, 0], [1, 1, 0], [2, 1, 1]]),
    np.array([[1, 2, 0], [0, 1, 3], [0, 0, 1]]),
    np.array([[1, 3, 0], [0, 1, 0], [-2, 0, 1]]),
]


@pytest.mark.parametrize("unimodular", SKEWS)
def test_skewed_cell_of_the_same_lattice(unimodular):
    # Rock salt in its primitive fcc cell, and in skewed cells spanning the same
    # lattice: the reciprocal range must follow the real cell vectors.
    a = 5.64
    primitive = np.array([[0, 0.5, 0.5], [0.5, 0, 0.5], [0.5, 0.5, 0]]) * a
    positions = np.array([[0, 0, 0], [0.5, 0, 0]]) * a
    cell = unimodular @ primitive
    assert abs(abs(np.linalg.det(unimodular)) - 1) < 1e-12
    m = ewald(([1, 1], positions, cell), accuracy=1e-12)
    reference = ewald(([1, 1], positions, primitive), accuracy=1e-12)
    np.testing.assert_allclose(m, reference, rtol=0, atol=1e-10)
    assert abs(-ewald_energy(m, [1, -1]) * a / 2 - NACL) < 1e-9


def test_ewald_single_atom_unit_cube():
    # One charge in a simple cubic lattice with neutralising background:
    # E = zeta / (2 L) with zeta = -2.837297479480620.
    m = ewald(([1], [[0.2, 0.4, 0.6]], np.eye(3)), accuracy=1e-12)
    assert abs(m[0, 0] - (-2.837297479480620 / 2)) < 1e-9


def test_ewald_scales_with_charges():
    numbers, positions, cell = nacl()
    z = np.array([11] * 4 + [17] * 4)
    unit = ewald((numbers, positions, cell), accuracy=1e-12)
    charged = ewald((z, positions, cell), accuracy=1e-12)
    np.testing.assert_allclose(charged, np.outer(z, z) * unit, rtol=1e-10, atol=1e-10)


def test_ewald_invariances(rng):
    numbers, positions, cell = random_structure(rng, 6, scale=5.0)
    base = ewald((numbers, positions, cell), accuracy=1e-10)
    # Translation of all atoms, an atom outside the cell, a left-handed cell.
    np.testing.assert_allclose(
        ewald((numbers, positions + [0.7, -1.1, 0.3], cell), accuracy=1e-10), base, atol=1e-9
    )
    moved = positions.copy()
    moved[2] += 2 * cell[1] - cell[0]
    np.testing.assert_allclose(ewald((numbers, moved, cell), accuracy=1e-10), base, atol=1e-9)
    np.testing.assert_allclose(
        ewald((numbers, positions, cell[[1, 0, 2]]), accuracy=1e-10), base, atol=1e-9
    )
    # Rotation of positions and cell together.
    q, _ = np.linalg.qr(rng.normal(size=(3, 3)))
    np.testing.assert_allclose(
        ewald((numbers, positions @ q.T, cell @ q.T), accuracy=1e-10), base, atol=1e-9
    )
    # Atom order.
    perm = rng.permutation(6)
    np.testing.assert_allclose(
        ewald((numbers[perm], positions[perm], cell), accuracy=1e-10),
        base[np.ix_(perm, perm)],
        atol=1e-9,
    )


def test_ewald_eigenspectrum_against_numpy(rng):
    structure = random_structure(rng, 5, scale=5.0)
    m = ewald(structure, accuracy=1e-8)
    row = _velnor.compute_matrix(
        *make_batch([structure]), 6, "eigenspectrum", kind=1, accuracy=1e-8
    )[0]
    np.testing.assert_allclose(
        row, eigenspectrum_reference(np.tril(m) + np.tril(m, -1).T, 6), rtol=1e-10, atol=1e-10
    )


def test_ewald_empty_structure_with_given_alpha_is_a_zero_row(rng):
    batch = make_batch([random_structure(rng, 2), ([], np.zeros((0, 3)), np.eye(3) * 4)])
    rows = _velnor.compute_matrix(*batch, 2, "none", kind=1, a=1.5)
    np.testing.assert_array_equal(rows[1], 0.0)


# ---------------------------------------------------------------- checks in order


def _chain_cases(faults):
    """Case i applies faults i, i+1, ... (later ones first), so the fault
    whose check runs first must win; returns (settings, error, message)."""
    cases = []
    for i, (_, error, message) in enumerate(faults):
        settings = {}
        for apply, _, _ in reversed(faults[i:]):
            settings.update(apply)
        cases.append(pytest.param(settings, error, message, id=f"{i}-{message[:30]}"))
    return cases


def _run(settings, function):
    rng = np.random.default_rng(5)
    structures = [random_structure(rng, n) for n in (2, 3, 2)]
    structures = settings.get("structures", lambda s: s)(structures)
    arrays = list(make_batch(structures))
    arrays = settings.get("arrays", lambda a: a)(arrays)
    control = _velnor.ComputeControl()
    if settings.get("cancel"):
        control.cancel()
    kw = {k: v for k, v in settings.items() if k not in ("structures", "arrays", "cancel")}
    if function is _velnor.compute_coulomb_matrix:
        args = dict(n_atoms_max=4, permutation="none", exponent=2.4)
    else:
        args = dict(n_atoms_max=4, permutation="none", exponent=2.4, kind=0)
    args.update(kw)
    return function(*arrays, control=control, **args)


def _bad_shape(a):
    return [a[0], a[1], a[2], a[3][:, :2], a[4]]


def _bad_length(a):
    return [np.append(a[0], 1), a[1], a[2], a[3], a[4]]


def _zero_number(a):
    numbers = a[0].copy()
    numbers[0] = 0
    return [numbers] + a[1:]


def _empty_first(s):
    return [([], np.zeros((0, 3)), s[0][2])] + s[1:]


def _big_second(s):
    rng = np.random.default_rng(9)
    return [s[0], random_structure(rng, 5), s[2]]


def _big_first(s):
    rng = np.random.default_rng(9)
    return [random_structure(rng, 5)] + s[1:]


def _coincident(s):
    return [([1, 1], np.zeros((2, 3)), np.eye(3) * 3)] + s[1:]


COULOMB_FAULTS = [
    ({"arrays": _bad_shape}, ValueError, "invalid StructureBatch array shapes"),
    (
        {"arrays": lambda a: _bad_length(_zero_number(a))},
        ValueError,
        "StructureBatch arrays have inconsistent lengths",
    ),
    ({"n_atoms_max": 0}, ValueError, "n_atoms_max must be a positive value"),
    ({"arrays": _zero_number}, ValueError, "atomic numbers must be positive"),
    ({"exponent": NAN}, ValueError, "invalid Coulomb matrix parameters"),
    (
        {"structures": lambda s: _big_second(_empty_first(s))},
        ValueError,
        "matrix descriptors do not accept empty structures",
    ),
    ({"structures": _big_second}, ValueError, "structure exceeds n_atoms_max"),
]


@pytest.mark.parametrize("settings, error, message", _chain_cases(COULOMB_FAULTS))
def test_coulomb_checks_in_order(settings, error, message):
    with pytest.raises(error, match=f"^{message}$"):
        _run(settings, _velnor.compute_coulomb_matrix)


@pytest.mark.parametrize(
    "settings, message",
    [
        ({"n_atoms_max": -1}, "n_atoms_max must be a positive value"),
        ({"n_atoms_max": 3037000500}, "n_atoms_max must be a positive value"),
        (
            {"n_atoms_max": 2**63 - 1, "permutation": "eigenspectrum"},
            "n_atoms_max must be a positive value",
        ),
        ({"exponent": INF}, "invalid Coulomb matrix parameters"),
        ({"permutation": "Eigenspectrum"}, "invalid Coulomb matrix parameters"),
        ({"permutation": "sorted"}, "invalid Coulomb matrix parameters"),
    ],
)
def test_coulomb_parameter_checks(settings, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        _run(settings, _velnor.compute_coulomb_matrix)


def test_coulomb_accepts_negative_exponent(rng):
    batch = make_batch([random_structure(rng, 3)])
    assert _velnor.compute_coulomb_matrix(*batch, 3, "none", -1.0).shape == (1, 9)


MATRIX_FAULTS = [
    ({"arrays": _bad_shape}, ValueError, "invalid StructureBatch array shapes"),
    (
        {"arrays": lambda a: _bad_length(_zero_number(a))},
        ValueError,
        "StructureBatch arrays have inconsistent lengths",
    ),
    ({"arrays": _zero_number}, ValueError, "atomic numbers must be positive"),
    ({"exponent": 0.0}, ValueError, "invalid matrix descriptor parameters"),
    ({"kind": 1, "accuracy": 1.0}, ValueError, "accuracy must be between zero and one"),
    ({"kind": 1, "w": 0.0}, ValueError, "invalid matrix descriptor parameters"),
    ({"kind": 1, "cancel": True}, _velnor.CancelledError, "descriptor computation cancelled"),
    ({"kind": 1, "r_cut": 5.0}, ValueError, "r_cut and g_cut must be provided together"),
    ({"kind": 1, "structures": _big_first}, ValueError, "structure exceeds n_atoms_max"),
    (
        {"kind": 1, "permutation": "Eigenspectrum"},
        ValueError,
        "permutation must be 'none', 'sorted_l2', or 'eigenspectrum'",
    ),
]


@pytest.mark.parametrize("settings, error, message", _chain_cases(MATRIX_FAULTS))
def test_matrix_checks_in_order(settings, error, message):
    with pytest.raises(error, match=f"^{message}$"):
        _run(settings, _velnor.compute_matrix)


@pytest.mark.parametrize(
    "settings, error, message",
    [
        # NumPy refuses the negative width itself.
        ({"n_atoms_max": -1, "permutation": "eigenspectrum"}, ValueError, "negative dimensions"),
        # Widths whose square leaves int64 are refused before the array exists.
        ({"n_atoms_max": 2**32}, ValueError, "^n_atoms_max must be a positive value$"),
        ({"n_atoms_max": 3037000500}, ValueError, "^n_atoms_max must be a positive value$"),
        ({"n_atoms_max": -(2**62)}, ValueError, "^n_atoms_max must be a positive value$"),
        ({"n_atoms_max": -(2**63)}, ValueError, "^n_atoms_max must be a positive value$"),
        ({"n_atoms_max": 0}, ValueError, "^invalid matrix descriptor parameters$"),
        ({"n_atoms_max": -3}, ValueError, "^invalid matrix descriptor parameters$"),
        ({"exponent": -1.0}, ValueError, "^invalid matrix descriptor parameters$"),
        ({"exponent": NAN}, ValueError, "^invalid matrix descriptor parameters$"),
        ({"exponent": INF}, ValueError, "^invalid matrix descriptor parameters$"),
        ({"kind": 3}, ValueError, "^invalid matrix descriptor parameters$"),
        ({"kind": -1}, ValueError, "^invalid matrix descriptor parameters$"),
        ({"kind": 1, "accuracy": 0.0}, ValueError, "^accuracy must be between zero and one$"),
        ({"kind": 1, "accuracy": NAN}, ValueError, "^accuracy must be between zero and one$"),
        ({"kind": 1, "accuracy": -1e-5}, ValueError, "^accuracy must be between zero and one$"),
        ({"kind": 1, "w": -1.0}, ValueError, "^invalid matrix descriptor parameters$"),
        ({"kind": 1, "w": NAN}, ValueError, "^invalid matrix descriptor parameters$"),
        ({"kind": 1, "w": INF}, ValueError, "^invalid matrix descriptor parameters$"),
        (
            {"kind": 1, "r_cut": NAN, "g_cut": 3.0},
            ValueError,
            "^invalid matrix descriptor parameters$",
        ),
        (
            {"kind": 1, "r_cut": 3.0, "g_cut": INF},
            ValueError,
            "^invalid matrix descriptor parameters$",
        ),
        ({"kind": 1, "a": INF}, ValueError, "^invalid matrix descriptor parameters$"),
        ({"kind": 1, "a": NAN}, ValueError, "^invalid matrix descriptor parameters$"),
        ({"kind": 1, "g_cut": 4.0}, ValueError, "^r_cut and g_cut must be provided together$"),
        # alpha derived from w overflows: finite inputs, infinite screening.
        (
            {"kind": 1, "w": 1e308, "r_cut": 3.0, "g_cut": 3.0},
            ValueError,
            "^invalid matrix descriptor parameters$",
        ),
        (
            {"kind": 1, "a": 1e-300, "r_cut": 3.0, "g_cut": 3.0},
            ValueError,
            "^invalid matrix descriptor parameters$",
        ),
        ({"kind": 1, "a": 5e-324}, ValueError, "^invalid matrix descriptor parameters$"),
        (
            {"kind": 1, "r_cut": 1e6, "g_cut": 1.0},
            ValueError,
            "^Ewald real-space sum needs too many lattice translations",
        ),
        (
            {"kind": 1, "r_cut": 1.0, "g_cut": 1e6},
            ValueError,
            "^Ewald reciprocal sum needs too many reciprocal vectors",
        ),
        (
            {"kind": 1, "accuracy": 1e-300, "w": 1e-200},
            ValueError,
            "^Ewald real-space sum needs too many lattice translations",
        ),
        (
            {
                "kind": 1,
                "structures": _coincident,
                "permutation": "eigenspectrum",
                "n_atoms_max": 5,
            },
            None,
            None,
        ),
        (
            {
                "kind": 2,
                "structures": _coincident,
                "permutation": "eigenspectrum",
                "n_atoms_max": 5,
            },
            RuntimeError,
            "^symmetric eigensolver failed to converge$",
        ),
    ],
)
def test_matrix_parameter_checks(settings, error, message):
    if error is None:
        assert np.isfinite(_run(settings, _velnor.compute_matrix)).all()
        return
    with pytest.raises(error, match=message):
        _run(settings, _velnor.compute_matrix)


def test_w_is_not_read_when_alpha_is_given(rng):
    batch = make_batch([random_structure(rng, 3)])
    np.testing.assert_array_equal(
        _velnor.compute_matrix(*batch, 3, "none", kind=1, a=2.5, w=-1.0),
        _velnor.compute_matrix(*batch, 3, "none", kind=1, a=2.5),
    )


def test_signature_conversions(rng):
    batch = make_batch([random_structure(rng, 3)])
    with pytest.raises(TypeError):
        _velnor.compute_matrix(*batch, 3, "none", kind=2**40)
    with pytest.raises(TypeError):
        _velnor.compute_coulomb_matrix(*batch, 3)
    empty = make_batch([])
    assert _velnor.compute_matrix(*empty, 2**40, "eigenspectrum").shape == (0, 2**40)
    keyword = _velnor.compute_matrix(
        numbers=batch[0],
        positions=batch[1],
        cells=batch[2],
        pbc=batch[3],
        offsets=batch[4],
        n_atoms_max=3,
        permutation="none",
        exponent=2.4,
        kind=1,
        accuracy=1e-05,
        w=1.0,
        r_cut=0.0,
        g_cut=0.0,
        a=0.0,
        control=None,
    )
    np.testing.assert_array_equal(keyword, _velnor.compute_matrix(*batch, 3, "none", kind=1))


# ---------------------------------------------------------------- control protocol


def test_coulomb_standard_protocol_clears_an_earlier_cancel(rng):
    batch = make_batch([random_structure(rng, 3) for _ in range(3)])
    control = _velnor.ComputeControl()
    control.cancel()
    _velnor.compute_coulomb_matrix(*batch, 3, "none", control=control)
    assert (control.cancelled(), control.completed(), control.total()) == (False, 3, 3)


@pytest.mark.parametrize("kind", [0, 1, 2])
def test_matrix_guarded_protocol(rng, kind):
    batch = make_batch([random_structure(rng, 3) for _ in range(3)])
    control = _velnor.ComputeControl()
    _velnor.compute_matrix(*batch, 3, "none", kind=kind, control=control)
    assert (control.completed(), control.total()) == (3, 3)
    control.reset(7)
    control.cancel()
    with pytest.raises(_velnor.CancelledError, match="^descriptor computation cancelled$"):
        _velnor.compute_matrix(*batch, 3, "none", kind=kind, control=control)
    assert (control.cancelled(), control.completed(), control.total()) == (True, 0, 7)


def _cancel_while_running(call, n_structures):
    control = _velnor.ComputeControl()
    control.reset(-1)
    worker, outcome = helpers.run_in_thread(lambda: call(control))
    helpers.wait_until(lambda: control.total() == n_structures, worker)
    control.cancel()
    worker.join()
    return outcome.get("error", "finished"), control


@pytest.mark.parametrize(
    "function, kind",
    [
        (_velnor.compute_coulomb_matrix, None),
        (_velnor.compute_matrix, 0),
        (_velnor.compute_matrix, 1),
    ],
)
def test_cancel_during_computation(rng, function, kind):
    n_structures = 1500
    structures = [random_structure(rng, 40, scale=8.0) for _ in range(n_structures)]
    batch = make_batch(structures)
    extra = {} if kind is None else {"kind": kind}
    result, control = _cancel_while_running(
        lambda c: function(*batch, 40, "eigenspectrum", control=c, **extra), n_structures
    )
    assert isinstance(result, _velnor.CancelledError)
    assert control.completed() < n_structures
    if kind == 1:
        assert control.completed() == 0  # nothing counted before every Ewald matrix exists
