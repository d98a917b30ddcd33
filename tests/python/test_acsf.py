"""AcsfCalculator: exact values, a NumPy reference, invariances, the checks in
their order, the closed flag and cancellation."""

import math
import time

import numpy as np
import pytest

import _velnor as v
import helpers
from helpers import concat, one_structure, run_in_thread, wait_until

# ---------------------------------------------------------------------------
# helpers


def make_options(species, r_cut=6.0, g2=(), g3=(), g4=(), g5=()):
    """Options with term counts taken from the flat parameter lists."""
    o = v.AcsfOptions()
    o.species = list(species)
    o.r_cut = r_cut
    o.g2_params = [float(x) for pair in g2 for x in pair]
    o.g3_params = [float(x) for x in g3]
    o.g4_params = [float(x) for t in g4 for x in t]
    o.g5_params = [float(x) for t in g5 for x in t]
    o.n_g2, o.n_g3, o.n_g4, o.n_g5 = len(g2), len(g3), len(g4), len(g5)
    return o


def compute(options, batch, control=None):
    return v.AcsfCalculator(options).compute(*batch, control)


def fcc(a, reps, number=29):
    return one_structure(*helpers.fcc(a, reps, number))


G2 = [(0.5, 0.0), (0.2, 1.0), (1.3, 2.5)]
G3 = [(1.0), (-0.7)]
G4 = [(0.05, 1.0, 1.0), (0.1, 2.0, -1.0), (0.02, 1.5, 1.0), (0.3, 4.0, -0.5)]
G5 = [(0.04, 1.0, -1.0), (0.1, 2.5, 1.0), (0.2, 2.0, 0.75)]


# ---------------------------------------------------------------------------
# NumPy reference: brute-force images, the formulas read from the definitions.


def reference(options, numbers, positions, cell):
    species = list(options.species)
    s_count = len(species)
    rc = options.r_cut
    g2 = np.array(options.g2_params).reshape(-1, 2)
    g3 = np.array(options.g3_params)
    g4 = np.array(options.g4_params).reshape(-1, 3)
    g5 = np.array(options.g5_params).reshape(-1, 3)
    radial_width = 1 + len(g2) + len(g3)
    angular_width = len(g4) + len(g5)
    width = s_count * radial_width + s_count * (s_count + 1) // 2 * angular_width
    inv = np.linalg.inv(cell)
    n = np.floor(rc * np.linalg.norm(inv, axis=0) + 1).astype(int) + 1
    shifts = np.array(
        [
            [a, b, c]
            for a in range(-n[0], n[0] + 1)
            for b in range(-n[1], n[1] + 1)
            for c in range(-n[2], n[2] + 1)
        ]
    )
    images = positions[None, :, :] + (shifts @ cell)[:, None, :]
    image_atom = np.broadcast_to(np.arange(len(numbers)), images.shape[:2]).ravel()
    zero_shift = np.repeat(np.all(shifts == 0, axis=1), len(numbers))
    images = images.reshape(-1, 3)
    kinds = np.array([species.index(z) for z in numbers])[image_atom]

    def fcut(r):
        return 0.5 * (np.cos(np.pi * r / rc) + 1)

    def angular(zeta, lam, cos):
        return 2.0 * (0.5 * (1 + lam * np.clip(cos, -1, 1))) ** zeta

    rows = np.zeros((len(numbers), width))
    for i in range(len(numbers)):
        d = images - positions[i]
        r = np.sqrt((d * d).sum(1))
        keep = (r <= rc) & ~((image_atom == i) & zero_shift)
        d, r, s = d[keep], r[keep], kinds[keep]
        fc = fcut(r)
        for sp in range(s_count):
            m = s == sp
            block = rows[i, sp * radial_width :]
            block[0] = fc[m].sum()
            for t, (eta, rs) in enumerate(g2):
                block[1 + t] = (np.exp(-eta * (r[m] - rs) ** 2) * fc[m]).sum()
            for t, kappa in enumerate(g3):
                block[1 + len(g2) + t] = (np.cos(kappa * r[m]) * fc[m]).sum()
        j, k = np.triu_indices(len(r), 1)
        ok = (r[j] > 0) & (r[k] > 0)
        j, k = j[ok], k[ok]
        rjk = np.linalg.norm(d[j] - d[k], axis=1)
        cos = (d[j] * d[k]).sum(1) / (r[j] * r[k])
        lo, hi = np.minimum(s[j], s[k]), np.maximum(s[j], s[k])
        pair = lo + hi * (hi + 1) // 2
        f = fc[j] * fc[k]
        inside = rjk <= rc
        f3 = np.where(inside, f * fcut(np.minimum(rjk, rc)), 0.0)
        q = rjk**2 + r[j] ** 2 + r[k] ** 2
        for p in range(s_count * (s_count + 1) // 2):
            m = pair == p
            block = rows[i, s_count * radial_width + p * angular_width :]
            for t, (eta, zeta, lam) in enumerate(g4):
                block[t] = (angular(zeta, lam, cos[m]) * np.exp(-eta * q[m]) * f3[m]).sum()
            for t, (eta, zeta, lam) in enumerate(g5):
                block[len(g4) + t] = (
                    angular(zeta, lam, cos[m]) * np.exp(-eta * (r[j][m] ** 2 + r[k][m] ** 2)) * f[m]
                ).sum()
    return rows


def random_structure(rng, n_atoms, species, edge=6.0, frac_range=(0.0, 1.0)):
    return helpers.random_structure(
        rng,
        n_atoms,
        species,
        frac_range=frac_range,
        cell=lambda rng: np.eye(3) * edge + rng.uniform(-0.6, 0.6, (3, 3)),
    )


# ---------------------------------------------------------------------------
# exact values

CUBE20 = np.eye(3) * 20.0
EXACT = make_options(
    [1], 6.0, g2=[(0.5, 1.0)], g3=[1.0], g4=[(0.1, 1.0, 1.0)], g5=[(0.1, 1.0, 1.0)]
)


def test_hydrogen_pair_radial_terms_exact():
    rows = compute(EXACT, one_structure([1, 1], [[0, 0, 0], [1.5, 0, 0]], CUBE20))
    for row in rows:
        assert row[0] == 0.8535533905932737
        assert row[1] == 0.7532582233891434
        assert row[2] == 0.06037797832454799
        assert row[3] == 0.0 and row[4] == 0.0


def test_hydrogen_triangle_angular_terms():
    rows = compute(EXACT, one_structure([1, 1, 1], [[0, 0, 0], [1.5, 0, 0], [0, 1.5, 0]], CUBE20))
    g4, g5 = rows[0, 3], rows[0, 4]
    assert g5 == 0.464546151801765
    # G4 in the fixed evaluation order: r_jk = sqrt(fma(...)) = sqrt(4.5),
    # F3 = (fc_j fc_k) fc_jk, G4 = fma(2 T exp(-eta q), F3, 0).
    fc = 0.5 * (math.cos((1.5 * math.pi) / 6.0) + 1)
    fjk = 0.5 * (math.cos((math.sqrt(4.5) * math.pi) / 6.0) + 1)
    assert g4 == (2 * 0.5 * math.exp(-0.1 * 9.0)) * ((fc * fc) * fjk) == 0.21386430838534712
    # The value quoted with r_jk = 1.5*sqrt(2) is 2 ulp lower; both straddle
    # the exact 0.213864308385347095...
    assert abs(g4 - 0.21386430838534706) <= 2 * np.spacing(g4)


# ---------------------------------------------------------------------------
# edge cases of the row layout


def test_isolated_atom_has_zero_row_and_empty_species_block():
    options = make_options([1, 8], 3.0, g2=G2, g3=G3, g4=G4, g5=G5)
    rows = compute(
        options, one_structure([1, 1, 8], [[0, 0, 0], [1.0, 0, 0], [10, 10, 10]], CUBE20)
    )
    assert not rows[2].any()
    radial_width = 1 + len(G2) + len(G3)
    angular_width = len(G4) + len(G5)
    # atom 0 sees only hydrogen: oxygen's radial block and pairs (0,1), (1,1) stay zero
    assert rows[0, :radial_width].any()
    assert not rows[0, radial_width : 2 * radial_width].any()
    assert not rows[0, 2 * radial_width + angular_width :].any()


def test_atom_on_the_centre_position():
    options = make_options(
        [1, 8], 4.0, g2=[(0.5, 1.5)], g3=[2.0], g4=[(0.1, 1.0, 1.0)], g5=[(0.1, 1.0, 1.0)]
    )
    rows = compute(options, one_structure([1, 8], [[1, 1, 1], [1, 1, 1]], CUBE20))
    assert list(rows[0]) == [0, 0, 0, 1.0, math.exp(-0.5 * 1.5**2), 1.0, 0, 0, 0, 0, 0, 0]
    assert list(rows[1]) == [1.0, math.exp(-0.5 * 1.5**2), 1.0] + [0] * 9


def test_own_images_count_in_a_short_cell():
    options = make_options([1], 2.5, g2=[(1.0, 0.0)])
    rows = compute(options, one_structure([1], [[0, 0, 0]], np.eye(3) * 2.0))
    fc = 0.5 * (math.cos((2.0 * math.pi) / 2.5) + 1)
    assert rows[0, 0] == pytest.approx(6 * fc, rel=1e-15)
    assert rows[0, 1] == pytest.approx(6 * fc * math.exp(-4.0), rel=1e-15)


def test_pair_blocks_follow_the_larger_species_index():
    # centre H at the origin; one neighbour pair per species pair, placed far
    # enough apart that each pair of neighbours is the only one in its block.
    options = make_options([1, 6, 8], 3.0, g5=[(0.0001, 1.0, 1.0)])
    assert v.AcsfCalculator(options).feature_count == 3 + 6
    positions = [[0, 0, 0], [2.0, 0, 0], [0, 2.0, 0]]

    for (za, zb), block in [
        ((1, 1), 0),
        ((1, 6), 1),
        ((6, 6), 2),
        ((1, 8), 3),
        ((6, 8), 4),
        ((8, 8), 5),
    ]:
        rows = compute(options, one_structure([1, za, zb], positions, CUBE20))
        pairs = rows[0, 3:]
        assert np.flatnonzero(pairs).tolist() == [block]


def test_radial_only_row_width_and_g5_beyond_r_cut():
    options = make_options([1, 2], 3.0, g2=G2, g3=G3)
    assert v.AcsfCalculator(options).feature_count == 2 * (1 + 3 + 2)
    # neighbours at +-2.9 along x are 5.8 apart: no G4, but G5
    options = make_options([1], 3.0, g4=[(0.01, 1.0, -1.0)], g5=[(0.01, 1.0, -1.0)])
    rows = compute(
        options, one_structure([1, 1, 1], [[10, 10, 10], [12.9, 10, 10], [7.1, 10, 10]], CUBE20)
    )
    assert rows[0, 1] == 0.0 and rows[0, 2] > 0.0


def test_repeated_g4_parameters_match_distinct_ones_bit_for_bit():
    rng = np.random.default_rng(3)
    numbers, positions, cell = random_structure(rng, 8, [1, 8])
    batch = one_structure(numbers, positions, cell)
    terms = [
        (0.05, 1.0, 1.0),
        (0.05, 3.5, -1.0),
        (0.2, 1.0, 1.0),
        (0.05, 3.5, -1.0),
        (0.2, 2.0, 1.0),
    ]
    together = compute(make_options([1, 8], 4.0, g4=terms), batch)
    for t, term in enumerate(terms):
        alone = compute(make_options([1, 8], 4.0, g4=[term]), batch)
        np.testing.assert_array_equal(together[:, 2 + t :: 5], alone[:, 2:])


def test_no_atoms_and_no_structures():
    empty = (
        np.zeros(0, np.int32),
        np.zeros((0, 3)),
        np.zeros((0, 3, 3)),
        np.zeros((0, 3), np.int32),
        np.zeros(1, np.int64),
    )
    assert compute(v.AcsfOptions(), empty).shape == (0, 0)
    options = make_options([1], 3.0, g2=G2)
    numbers = np.ones(2, np.int32)
    batch = (
        numbers,
        np.zeros((2, 3)),
        np.zeros((0, 3, 3)),
        np.zeros((0, 3), np.int32),
        np.zeros(1, np.int64),
    )
    rows = compute(options, batch)
    assert rows.shape == (2, 4) and not rows.any()


# ---------------------------------------------------------------------------
# against the NumPy reference


@pytest.mark.parametrize("seed", range(4))
def test_matches_numpy_reference(seed):
    rng = np.random.default_rng(seed)
    species = [1, 8, 26]
    structures = [
        random_structure(rng, n, species, edge=e) for n, e in [(7, 5.5), (5, 4.0), (9, 6.5)]
    ]
    options = make_options(species, 4.2, g2=G2, g3=G3, g4=G4, g5=G5)
    got = compute(options, concat([one_structure(*s) for s in structures]))
    want = np.concatenate([reference(options, *s) for s in structures])
    assert got.shape == want.shape
    np.testing.assert_allclose(got, want, rtol=1e-12, atol=1e-12)


def test_one_and_many_structure_paths_agree():
    rng = np.random.default_rng(11)
    structures = [one_structure(*random_structure(rng, 6, [1, 8])) for _ in range(3)]
    options = make_options([1, 8], 4.0, g2=G2, g4=G4, g5=G5)
    together = compute(options, concat(structures))
    apart = np.concatenate([compute(options, s) for s in structures])
    np.testing.assert_array_equal(together, apart)


def rattled_fcc(rng, reps, number):
    numbers, positions, cell = helpers.fcc(3.61, reps, number)
    return numbers, positions + rng.normal(0.0, 0.1, positions.shape), cell


def test_structures_searched_in_several_blocks_give_the_same_rows_alone_and_batched():
    # 864 atoms at r_cut 6 hold about 68,000 neighbour entries, several blocks
    # of rows; the other structures are of another species and small.
    rng = np.random.default_rng(5)
    structures = [one_structure(*rattled_fcc(rng, r, z)) for r, z in ((6, 29), (1, 8), (2, 29))]
    rows = {}
    for threads in (0, 1):
        options = make_options([8, 29], 6.0, g2=G2, g3=G3, g4=G4, g5=G5)
        options.num_threads = threads
        apart = np.concatenate([compute(options, s) for s in structures])
        np.testing.assert_array_equal(compute(options, concat(structures)), apart)
        rows[threads] = apart
    np.testing.assert_array_equal(rows[0], rows[1])


def test_scratch_kept_from_larger_calls_gives_the_rows_of_a_fresh_thread():
    rng = np.random.default_rng(6)
    small = one_structure(*rattled_fcc(rng, 2, 29))
    large = one_structure(*rattled_fcc(rng, 5, 29))
    options = make_options([29], 4.0, g2=G2, g4=G4)
    thread, box = run_in_thread(lambda: compute(options, small))
    thread.join()
    compute(make_options([29], 7.0, g2=G2, g3=G3, g4=G4, g5=G5), large)
    np.testing.assert_array_equal(compute(options, small), box["value"])


# ---------------------------------------------------------------------------
# the pow fault: (anti)parallel neighbours with a non-integer zeta


@pytest.mark.parametrize("lam", [1.0, -1.0])
def test_centrosymmetric_crystal_with_non_integer_zeta_is_finite(lam):
    options = make_options(
        [29], 6.0, g4=[(0.005, 1.5, lam), (0.005, 4.7, lam)], g5=[(0.005, 2.5, lam)]
    )
    batch = fcc(3.615, 2)
    rows = compute(options, batch)
    assert np.isfinite(rows).all()
    want = reference(options, *[batch[0], batch[1], batch[2][0]])
    np.testing.assert_allclose(rows, want, rtol=1e-12)
    # zeta < 1: b^zeta is steep at b = 0, so only finiteness is compared
    steep = make_options([29], 6.0, g4=[(0.005, 0.5, lam)], g5=[(0.005, 0.25, lam)])
    assert np.isfinite(compute(steep, batch)).all()


def test_genuinely_negative_base_still_gives_nan():
    # |lambda| > 1 makes the base truly negative: no limit exists, pow's NaN stands
    options = make_options([29], 6.0, g5=[(0.005, 1.5, 3.0)])
    rows = compute(options, fcc(3.615, 2))
    assert np.isfinite(rows[:, 0]).all() and np.isnan(rows[:, 1]).all()


# ---------------------------------------------------------------------------
# invariances

INVARIANCE = make_options([1, 8], 5.0, g2=G2, g3=G3, g4=G4, g5=G5)


def rotation(rng):
    q, r = np.linalg.qr(rng.normal(size=(3, 3)))
    return q * np.sign(np.diag(r))


@pytest.fixture
def small_cell_structure():
    # short cell (edge 4.5 < r_cut) with atoms in the lower half of the cell,
    # so that single atoms moved by a lattice vector are still fully listed
    rng = np.random.default_rng(7)
    return random_structure(rng, 5, [1, 8], edge=4.5, frac_range=(0.0, 0.5))


def test_rotation_translation_and_lattice_shifts(small_cell_structure):
    numbers, positions, cell = small_cell_structure
    base = compute(INVARIANCE, one_structure(numbers, positions, cell))
    rng = np.random.default_rng(1)
    q = rotation(rng)
    rotated = compute(INVARIANCE, one_structure(numbers, positions @ q.T, cell @ q.T))
    np.testing.assert_allclose(rotated, base, rtol=1e-12, atol=1e-12)
    moved = compute(INVARIANCE, one_structure(numbers, positions + [0.37, -1.2, 2.9], cell))
    np.testing.assert_allclose(moved, base, rtol=1e-12, atol=1e-12)
    shifted = positions.copy()
    shifted[0] += cell[0]
    shifted[3] -= cell[1] - cell[2]
    lattice = compute(INVARIANCE, one_structure(numbers, shifted, cell))
    np.testing.assert_allclose(lattice, base, rtol=1e-12, atol=1e-12)


def test_supercell_and_permutation(small_cell_structure):
    numbers, positions, cell = small_cell_structure
    base = compute(INVARIANCE, one_structure(numbers, positions, cell))
    frac = positions @ np.linalg.inv(cell)
    copies = [(i, j, k) for i in range(2) for j in range(2) for k in range(2)]
    super_frac = np.concatenate([(frac + c) / 2 for c in copies])
    super_cell = 2 * cell
    rows = compute(
        INVARIANCE, one_structure(np.tile(numbers, 8), super_frac @ super_cell, super_cell)
    )
    np.testing.assert_allclose(rows, np.tile(base, (8, 1)), rtol=1e-12, atol=1e-12)
    perm = np.random.default_rng(5).permutation(len(numbers))
    permuted = compute(INVARIANCE, one_structure(numbers[perm], positions[perm], cell))
    np.testing.assert_allclose(permuted, base[perm], rtol=1e-12, atol=1e-12)


# ---------------------------------------------------------------------------
# checks and messages, in the order they run: each case carries its own fault
# and every later one, so it passes only if its check comes first.

FAULTS = [
    (RuntimeError, "ACSF calculator is closed"),
    (ValueError, "only fully periodic structures are supported"),
    (ValueError, "batch contains an atomic number outside calculator species"),
    (ValueError, "invalid ACSF parameters"),
    (ValueError, "ACSF parameters must be finite"),  # G2
    (ValueError, "ACSF G2 eta parameters must be positive"),
    (ValueError, "ACSF parameters must be finite"),  # G4
    (ValueError, "ACSF G4 eta and zeta parameters must be positive"),
    (ValueError, "ACSF parameters must be finite"),  # G3
    (ValueError, "ACSF parameters must be finite"),  # G5
    (ValueError, "ACSF G5 eta and zeta parameters must be positive"),
]


def faulty_call(first):
    on = [k >= first for k in range(len(FAULTS))]
    options = make_options(
        [1],
        0.0 if on[3] else 3.0,
        g2=[(0.0 if on[5] else 1.0, math.nan if on[4] else 1.0)],
        g4=[(1.0, -1.0 if on[7] else 1.0, math.inf if on[6] else 1.0)],
        g3=[math.nan if on[8] else 1.0],
        g5=[(0.0 if on[10] else 1.0, 1.0, -math.inf if on[9] else 1.0)],
    )
    numbers, positions, cells, pbc, offsets = one_structure([1, 1], [[0, 0, 0], [1, 0, 0]], CUBE20)
    if on[2]:
        numbers[1] = 8
    if on[1]:
        pbc[0, 2] = 0
    calc = v.AcsfCalculator(options)
    if on[0]:
        calc.close()
    return calc, (numbers, positions, cells, pbc, offsets)


@pytest.mark.parametrize(
    "first", range(len(FAULTS)), ids=[f"{k}-{m}" for k, (_, m) in enumerate(FAULTS)]
)
def test_checks_run_in_order(first):
    error, message = FAULTS[first]
    calc, batch = faulty_call(first)
    with pytest.raises(error) as info:
        calc.compute(*batch)
    assert str(info.value) == message


def test_fault_free_call_of_the_order_table_succeeds():
    calc, batch = faulty_call(len(FAULTS))
    assert calc.compute(*batch).shape == (2, calc.feature_count)


def with_fields(**fields):
    o = make_options(
        [1], 3.0, g2=[(1.0, 0.0)], g3=[1.0], g4=[(1.0, 1.0, 1.0)], g5=[(1.0, 1.0, 1.0)]
    )
    for name, value in fields.items():
        setattr(o, name, value)
    return o


@pytest.mark.parametrize(
    "fields",
    [
        {"r_cut": 0.0},
        {"r_cut": -0.0},
        {"r_cut": -1.0},
        {"r_cut": math.inf},
        {"r_cut": math.nan},
        {"n_g3": -1, "g3_params": []},
        {"n_g2": 2},
        {"g3_params": [1.0, 2.0]},
        {"n_g4": 0},
        {"g5_params": [1.0, 1.0]},
        {"num_threads": -1},
    ],
    ids=str,
)
def test_invalid_parameters(fields):
    with pytest.raises(ValueError, match="^invalid ACSF parameters$"):
        compute(with_fields(**fields), one_structure([1], [[0, 0, 0]], CUBE20))


@pytest.mark.parametrize(
    "fields, message",
    [
        ({"g2_params": [-0.0, 1.0]}, "ACSF G2 eta parameters must be positive"),
        ({"g4_params": [1.0, 0.0, 1.0]}, "ACSF G4 eta and zeta parameters must be positive"),
        ({"g5_params": [-1.0, 1.0, 1.0]}, "ACSF G5 eta and zeta parameters must be positive"),
        ({"g5_params": [1.0, -0.0, 1.0]}, "ACSF G5 eta and zeta parameters must be positive"),
    ],
)
def test_positive_parameters(fields, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        compute(with_fields(**fields), one_structure([1], [[0, 0, 0]], CUBE20))


def test_accepted_edge_parameters():
    # subnormal cutoff, negative Rs / kappa / lambda, num_threads 0 and 1
    for fields in [
        {"r_cut": 5e-324},
        {"g2_params": [1.0, -3.0], "g3_params": [-2.0], "g4_params": [1.0, 1.0, -7.0]},
        {"num_threads": 1},
    ]:
        rows = compute(with_fields(**fields), one_structure([1, 1], [[0, 0, 0], [1, 0, 0]], CUBE20))
        assert rows.shape == (2, 5) and np.isfinite(rows).all()


def test_shape_errors_come_from_the_batch_view():
    numbers, positions, cells, pbc, _ = one_structure([1], [[0, 0, 0]], CUBE20)
    calc = v.AcsfCalculator(with_fields())
    with pytest.raises(ValueError, match="^invalid StructureBatch array shapes$"):
        calc.compute(numbers, positions, cells, pbc, np.zeros(0, np.int64))
    with pytest.raises(ValueError, match="^StructureBatch arrays have inconsistent lengths$"):
        calc.compute(np.ones(2, np.int32), positions, cells, pbc, [0, 1])


# ---------------------------------------------------------------------------
# the size fault: feature counts in checked 64-bit arithmetic


def test_feature_count_overflow_is_refused_before_allocation():
    o = make_options([1, 2, 3])
    o.n_g4 = 2**62
    calc = v.AcsfCalculator(o)
    with pytest.raises(OverflowError, match="^ACSF feature count is too large$"):
        _ = calc.feature_count
    with pytest.raises(OverflowError, match="^ACSF feature count is too large$"):
        calc.compute(*one_structure([1], [[0, 0, 0]], CUBE20))


def test_huge_and_negative_feature_counts_fail_cleanly():
    o = make_options([1])
    o.n_g2 = 2**40  # fits in 64 bits, 8 TB per row
    calc = v.AcsfCalculator(o)
    assert calc.feature_count == 2**40 + 1
    with pytest.raises(ValueError, match="needs more memory than this machine has"):
        calc.compute(*one_structure([1], [[0, 0, 0]], CUBE20))
    o.n_g2 = -5
    with pytest.raises((ValueError, OverflowError)):
        v.AcsfCalculator(o).compute(*one_structure([1], [[0, 0, 0]], CUBE20))


# ---------------------------------------------------------------------------
# the Python class


def test_class_surface():
    calc = v.AcsfCalculator(v.AcsfOptions())
    assert calc.feature_count == 0 and calc.species == []
    o = make_options([8, 1], 3.0, g2=G2)
    calc = v.AcsfCalculator(o)
    o.species = [1]
    o.n_g2 = 0
    assert calc.species == [8, 1] and calc.feature_count == 8
    calc.species.append(5)
    assert calc.species == [8, 1]
    with pytest.raises(AttributeError):
        calc.feature_count = 3
    with pytest.raises(AttributeError):
        calc.extra = 1
    for bad in [None, v.ZANTHMlffOptions()]:
        with pytest.raises(TypeError):
            v.AcsfCalculator(bad)
    with pytest.raises(TypeError):
        v.AcsfCalculator(options=o)


def test_compute_arguments():
    calc = v.AcsfCalculator(make_options([1], 3.0, g2=G2))
    numbers, positions, cells, pbc, offsets = one_structure(
        [1, 1], [[0, 0, 0], [1.2, 0, 0]], CUBE20
    )
    base = calc.compute(numbers, positions, cells, pbc, offsets)
    by_keyword = calc.compute(
        offsets=offsets.tolist(),
        control=None,
        pbc=pbc,
        cells=cells.tolist(),
        positions=positions.tolist(),
        numbers=numbers.astype(float),
    )
    np.testing.assert_array_equal(by_keyword, base)
    with pytest.raises(TypeError):
        calc.compute(numbers, positions, cells, pbc, offsets, 1)


# ---------------------------------------------------------------------------
# control protocol

ANGULAR = make_options(
    [29],
    6.0,
    g2=[(0.5, 2.5)] * 4,
    g4=[(0.005, z, l) for z in (1.0, 2.0, 4.0, 16.0) for l in (1.0, -1.0)],
)


def test_counters_after_a_normal_run_and_a_stale_cancel():
    control = v.ComputeControl()
    control.cancel()
    batch = concat([fcc(3.615, 1)] * 3)
    compute(make_options([29], 3.0, g2=G2), batch, control)
    assert (control.cancelled(), control.completed(), control.total()) == (False, 3, 3)


def test_cancel_during_a_large_batch():
    structures = concat([fcc(3.615, 2)] * 300)
    control = v.ComputeControl()
    calc = v.AcsfCalculator(ANGULAR)
    thread, result = run_in_thread(lambda: calc.compute(*structures, control))
    wait_until(lambda: control.completed() >= 2, timeout=30)
    control.cancel()
    thread.join()
    assert isinstance(result.get("error"), v.CancelledError)
    assert str(result["error"]) == "descriptor computation cancelled"
    # the structure in progress is finished and counted, the rest skipped
    assert control.total() == 300
    assert 2 <= control.completed() < 300


def test_cancel_during_one_large_structure():
    batch = fcc(3.615, 8)
    control = v.ComputeControl()
    calc = v.AcsfCalculator(ANGULAR)
    thread, result = run_in_thread(lambda: calc.compute(*batch, control))
    result["started"].wait()
    # One structure counts nothing until it ends, so nothing shows the call
    # under way; a short delay puts the cancel inside it.
    time.sleep(0.05)
    control.cancel()
    thread.join()
    assert isinstance(result.get("error"), v.CancelledError)
    assert (control.completed(), control.total()) == (0, 1)


def test_calculators_on_several_threads_give_the_serial_rows():
    # each thread has its own scratch; calculators run side by side
    rng = np.random.default_rng(21)
    batches = [
        concat([one_structure(*random_structure(rng, 12, [1, 8], edge=7.0)) for _ in range(20)])
        for _ in range(4)
    ]
    options = make_options([1, 8], 5.0, g2=G2, g3=G3, g4=G4 + G4[:2], g5=G5)
    serial = [compute(options, b) for b in batches]
    threads = [run_in_thread(lambda b=b: compute(options, b)) for b in batches]
    for (thread, result), want in zip(threads, serial, strict=True):
        thread.join()
        np.testing.assert_array_equal(result["value"], want)
