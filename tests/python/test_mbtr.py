"""compute_mbtr: global and local MBTR rows against a NumPy reading of the
definitions, invariances, the row layouts, every check in its order and the
guarded control protocol."""

import itertools
import threading

import numpy as np
import pytest
from scipy.special import erf

import _velnor
from helpers import make_batch as batch
from helpers import wait_until

DEFAULTS = dict(
    geometry=1,
    weighting=1,
    normalization=0,
    grid_min=0.0,
    grid_max=6.0,
    grid_sigma=0.1,
    grid_n=50,
    normalize_gaussians=True,
    scale=0.5,
    threshold=0.001,
    r_cut=6.0,
    sharpness=2.0,
    local=False,
)


# ---------------------------------------------------------------- structures


def mbtr(structures, species, **kw):
    return _velnor.compute_mbtr(*batch(structures), species, **kw)


def random_rotation(rng):
    q, r = np.linalg.qr(rng.normal(size=(3, 3)))
    q = q * np.sign(np.diag(r))
    return q if np.linalg.det(q) > 0 else -q


def h2_in_box(d=1.0, edge=30.0):
    return ([1, 1], [[5.0, 5.0, 5.0], [5.0 + d, 5.0, 5.0]], np.eye(3) * edge)


def small_crystal(rng, n_atoms=4, species=(1, 8), edge=4.5):
    """Atoms inside a skewed, well-conditioned cell."""
    cell = np.diag([edge, edge * 1.05, edge * 0.95]) + rng.uniform(-0.3, 0.3, (3, 3))
    frac = rng.uniform(0.0, 1.0, (n_atoms, 3))
    numbers = rng.choice(species, n_atoms)
    numbers[: len(species)] = species  # every species present
    return numbers, frac @ cell, cell


# ------------------------------------------------------------ NumPy reference


def bin_means(x, o):
    """Mean of the broadened contribution over every bin of the grid."""
    n, lo_g, hi_g, sigma = o["grid_n"], o["grid_min"], o["grid_max"], o["grid_sigma"]
    if x < lo_g - 8 * sigma or x > hi_g + 8 * sigma:
        return np.zeros(n)
    dx = (hi_g - lo_g) / (n - 1)
    lo = lo_g - dx / 2 + np.arange(n) * dx
    width = sigma * np.sqrt(2.0)
    v = (erf((lo + dx - x) / width) - erf((lo - x) / width)) / 2 / dx
    return v * sigma * np.sqrt(2 * np.pi) if not o["normalize_gaussians"] else v


def smooth(y, p):
    return 1 + p * y ** (p + 1) - (p + 1) * y**p


def pair_weight(d, o):
    w, r_cut = o["weighting"], o["r_cut"]
    if w == 1:
        value = np.exp(-o["scale"] * d)
        return value if value >= o["threshold"] else 0.0
    if w == 2:
        return 1 / d**2 if d <= r_cut else 0.0
    if w == 3:
        return (
            smooth(min(d / r_cut, 1.0), o["sharpness"]) * smooth(0.0, o["sharpness"])
            if d <= r_cut
            else 0.0
        )
    return 1.0


def triple_weight(d_ij, d_ik, d_jk, o):
    w, r_cut = o["weighting"], o["r_cut"]
    if w == 1:
        value = np.exp(-o["scale"] * (d_ij + d_ik + d_jk))
        return value if value >= o["threshold"] else 0.0
    if w == 2:
        return 1 / d_ij**2 if d_ij <= r_cut else 0.0
    if w == 3:
        ok = d_ij <= r_cut and d_ik <= r_cut
        p = o["sharpness"]
        return smooth(min(d_ij / r_cut, 1), p) * smooth(min(d_ik / r_cut, 1), p) if ok else 0.0
    return 1.0


def cutoff_of(o):
    base = o["r_cut"] if o["r_cut"] > 0 else (o["grid_max"] if o["weighting"] == 0 else 0.0)
    if o["weighting"] == 1 and o["scale"] > 0:
        m = 0.5 if o["geometry"] in (3, 4) else 1.0
        base = max(base, -np.log(o["threshold"]) * m / o["scale"])
    return base if base > 0 else o["grid_max"]


def image_entries(positions, cell, i, cutoff):
    """Every image (j, shift, vector) within the cutoff of atom i but itself."""
    reach = int(np.ceil(cutoff * np.linalg.norm(np.linalg.inv(cell), axis=0).max())) + 1
    out = []
    for shift in itertools.product(range(-reach, reach + 1), repeat=3):
        for j, r in enumerate(positions):
            v = r + np.asarray(shift) @ cell - positions[i]
            d = np.linalg.norm(v)
            if 1e-12 < d <= cutoff:
                out.append((j, shift, v))
    return out


def angle_value(c, geometry):
    c = min(1.0, max(-1.0, c))
    return np.degrees(np.arccos(c)) if geometry == 3 else c


def law_of_cosines(a, b, c):
    """Cosine of the angle opposite c in a triangle of sides a, b, c."""
    return (a * a + b * b - c * c) / (2 * a * b)


def reference(numbers, positions, cell, species, **kw):
    """Global or local MBTR rows of one structure, read from the definitions."""
    o = dict(DEFAULTS, **kw)
    s_of = {z: k for k, z in enumerate(species)}
    S, n, g = len(species), o["grid_n"], o["geometry"]
    types = [s_of[z] for z in numbers]
    cutoff = cutoff_of(o)

    def pair(a, b, m):
        a, b = min(a, b), max(a, b)
        return a * m + b - a * (a + 1) // 2

    if g == 0:
        row = np.zeros(S * n)
        for z, t in zip(numbers, types, strict=True):
            row[t * n : (t + 1) * n] += bin_means(float(z), o)
        return row[None]
    entries = [image_entries(positions, cell, i, cutoff) for i in range(len(numbers))]
    value = (lambda d: d) if g == 1 else (lambda d: 1 / d)
    if not o["local"]:
        P = S * (S + 1) // 2
        row = np.zeros((P if g in (1, 2) else S * P) * n)
        for i, ent in enumerate(entries):
            if g in (1, 2):
                for j, _shift, v in ent:
                    d = np.linalg.norm(v)
                    # every ordered entry at half weight counts each pair once
                    blk = pair(types[i], types[j], S)
                    row[blk * n : (blk + 1) * n] += 0.5 * pair_weight(d, o) * bin_means(value(d), o)
            else:
                for (j, _, vj), (k, _, vk) in itertools.combinations(ent, 2):
                    dij, dik, djk = np.linalg.norm(vj), np.linalg.norm(vk), np.linalg.norm(vj - vk)
                    w = triple_weight(dij, dik, djk, o)
                    blk = types[i] * P + pair(types[j], types[k], S)
                    x = angle_value(law_of_cosines(dij, dik, djk), g)
                    row[blk * n : (blk + 1) * n] += w * bin_means(x, o)
        return row[None]
    T = S + 1
    A = T * (T + 1) // 2
    rows = np.zeros((len(numbers), (T if g in (1, 2) else A + S * T) * n))
    for i, ent in enumerate(entries):
        row = rows[i]
        if g in (1, 2):
            for j, _shift, v in ent:
                d = np.linalg.norm(v)
                blk = types[j] + 1
                row[blk * n : (blk + 1) * n] += pair_weight(d, o) * bin_means(value(d), o)
            continue
        for (j, _, vj), (k, _, vk) in itertools.combinations(ent, 2):
            dij, dik, djk = np.linalg.norm(vj), np.linalg.norm(vk), np.linalg.norm(vj - vk)
            w = triple_weight(dij, dik, djk, o)
            tj, tk = types[j] + 1, types[k] + 1
            for blk, c in (
                (pair(tj, tk, T), law_of_cosines(dij, dik, djk)),
                (A + (tj - 1) * T + tk, law_of_cosines(dij, djk, dik)),
                (A + (tk - 1) * T + tj, law_of_cosines(dik, djk, dij)),
            ):
                row[blk * n : (blk + 1) * n] += w * bin_means(angle_value(c, g), o)
    return rows


def assert_rows_close(actual, expected):
    assert np.any(expected), "a reference without contributions shows nothing"
    scale = max(np.abs(expected).max(), 1e-300)
    np.testing.assert_allclose(actual, expected, rtol=1e-9, atol=1e-11 * scale)


# ------------------------------------------------------------ stated values


def test_two_hydrogen_atoms_with_defaults():
    row = mbtr([h2_in_box()], [1])[0]
    weight = np.exp(-0.5)
    assert weight == pytest.approx(0.6065306597, abs=1e-10)
    assert row.shape == (50,)
    assert np.argmax(row) == 8
    np.testing.assert_allclose(row[7:10], [0.92390650, 2.23527303, 1.43798208], atol=5e-9)
    dx = 6.0 / 49
    assert row.sum() * dx == pytest.approx(weight, rel=1e-12)
    assert_rows_close(row, weight * bin_means(1.0, DEFAULTS))


def test_two_hydrogen_atoms_local_rows_hold_the_pair_in_block_one():
    rows = mbtr([h2_in_box()], [1], local=True)
    assert rows.shape == (2, 100)
    assert not rows[:, :50].any()  # the centre type X is never written in k2
    for row in rows:
        assert_rows_close(row[50:], np.exp(-0.5) * bin_means(1.0, DEFAULTS))


# ------------------------------------------------------ against the reference

ANGLE_GRID = dict(grid_min=0.0, grid_max=180.0, grid_sigma=4.0, grid_n=46)
COSINE_GRID = dict(grid_min=-1.0, grid_max=1.0, grid_sigma=0.05, grid_n=41)
DISTANCE_GRID = dict(grid_min=0.0, grid_max=5.0, grid_sigma=0.2, grid_n=30)
INVERSE_GRID = dict(grid_min=0.0, grid_max=2.0, grid_sigma=0.05, grid_n=30)
GRIDS = {1: DISTANCE_GRID, 2: INVERSE_GRID, 3: ANGLE_GRID, 4: COSINE_GRID}
# Short cutoffs keep the image sums small: exponential (scale 1 reaches 6.9, 3.45 for k3),
# unity up to r_cut, smooth cutoff.
WEIGHTINGS = {0: dict(r_cut=3.5), 1: dict(scale=1.0, r_cut=3.0), 3: dict(r_cut=3.5, sharpness=3.0)}


@pytest.mark.parametrize("local", [False, True])
@pytest.mark.parametrize("geometry", [1, 2, 3, 4])
@pytest.mark.parametrize("weighting", sorted(WEIGHTINGS))
def test_periodic_rows_match_image_sums(rng, geometry, weighting, local):
    numbers, positions, cell = small_crystal(rng, n_atoms=3)
    kw = dict(
        geometry=geometry,
        weighting=weighting,
        local=local,
        **GRIDS[geometry],
        **WEIGHTINGS[weighting],
    )
    rows = mbtr([(numbers, positions, cell)], [8, 1], **kw)
    assert_rows_close(rows, reference(numbers, positions, cell, [8, 1], **kw))


@pytest.mark.parametrize("geometry", [1, 2])
def test_inverse_square_pairs_match_image_sums(rng, geometry):
    numbers, positions, cell = small_crystal(rng, n_atoms=3)
    for local in (False, True):
        kw = dict(geometry=geometry, weighting=2, r_cut=3.5, local=local, **GRIDS[geometry])
        rows = mbtr([(numbers, positions, cell)], [1, 8], **kw)
        assert_rows_close(rows, reference(numbers, positions, cell, [1, 8], **kw))


@pytest.mark.parametrize("normalize_gaussians", [True, False])
def test_atomic_number_histogram(normalize_gaussians):
    kw = dict(
        geometry=0,
        grid_min=0.0,
        grid_max=10.0,
        grid_sigma=0.5,
        grid_n=11,
        normalize_gaussians=normalize_gaussians,
    )
    structure = ([1, 8, 8], [[0, 0, 0], [1, 0, 0], [2, 0, 0]], np.eye(3) * 10)
    rows = mbtr([structure], [8, 1], **kw)
    assert_rows_close(rows, reference(*structure, [8, 1], **kw))


def test_one_atom_alone_counts_every_image_distance_once():
    # Simple cubic, a = 2.5: images at 2.5 (6), 3.54 (12), 4.33 (8) within 4.5.
    # The images at +s and -s are one pair of the lattice, met from both of its
    # atoms at half weight: 3, 6 and 4 pairs of weight 1.
    kw = dict(weighting=0, r_cut=4.5, grid_max=5.0, grid_n=60, grid_sigma=0.05)
    row = mbtr([([6], [[0.3, 0.2, 0.1]], np.eye(3) * 2.5)], [6], **kw)[0]
    o = dict(DEFAULTS, **kw)
    expected = sum(
        m * bin_means(d, o) for m, d in ((3, 2.5), (6, 2.5 * np.sqrt(2)), (4, 2.5 * np.sqrt(3)))
    )
    assert_rows_close(row, expected)


def test_three_atoms_abb_angle_blocks():
    # A at the vertex of a B-A-B angle; each B is the vertex of one A-B-B angle.
    S, n, P = 2, 46, 3
    a, b1, b2 = [0, 0, 0], [1.5, 0, 0], [0, 2.0, 0]
    structure = ([3, 9, 9], np.array([a, b1, b2]) + 10, np.eye(3) * 40)
    row = mbtr([structure], [3, 9], geometry=3, weighting=0, r_cut=3.0, **ANGLE_GRID)[0]
    o = dict(DEFAULTS, geometry=3, weighting=0, **ANGLE_GRID)
    blocks = row.reshape(S * P, n)
    assert_rows_close(blocks[0 * P + 2], bin_means(90.0, o))  # vertex A, ends (B, B)
    at_b1, at_b2 = np.degrees(np.arctan2(2.0, 1.5)), np.degrees(np.arctan2(1.5, 2.0))
    assert_rows_close(blocks[1 * P + 1], bin_means(at_b1, o) + bin_means(at_b2, o))
    assert not np.delete(blocks, [2, 4], axis=0).any()


def test_local_angles_two_neighbours_of_one_species():
    # Centre O with two H: one angle in region A, both neighbour-vertex angles
    # in the same region-B block T(T+1)/2 + v*T + (v + 1).
    S, T, n = 2, 3, 46
    A = T * (T + 1) // 2
    structure = ([8, 1, 1], np.array([[0, 0, 0], [1.0, 0, 0], [0, 1.0, 0]]) + 10, np.eye(3) * 40)
    rows = mbtr([structure], [8, 1], geometry=3, weighting=0, r_cut=1.2, local=True, **ANGLE_GRID)
    o = dict(DEFAULTS, weighting=0, geometry=3, **ANGLE_GRID)
    blocks = rows[0].reshape(A + S * T, n)
    q = 2 * T + 2 - 2 * 3 // 2  # q(2, 2): both ends H (type 2)
    assert_rows_close(blocks[q], bin_means(90.0, o))
    assert_rows_close(blocks[A + 1 * T + 2], 2 * bin_means(45.0, o))
    assert not np.delete(blocks, [q, A + T + 2], axis=0).any()
    assert not rows[1:].any()  # each H has only the O within 1.2


def test_inverse_square_triples_read_the_first_leg_only():
    # The vertex O sees both H at 1.0; an isoceles triangle makes the first
    # leg unambiguous: weight 1 / 1.0^2 whatever the list order.
    structure = ([8, 1, 1], np.array([[0, 0, 0], [1.0, 0, 0], [0, 1.0, 0]]) + 10, np.eye(3) * 40)
    kw = dict(geometry=4, weighting=2, r_cut=1.2, **COSINE_GRID)
    row = mbtr([structure], [8, 1], **kw)[0]
    o = dict(DEFAULTS, **kw)
    assert_rows_close(row.reshape(6, 41)[2], bin_means(0.0, o))
    assert not np.delete(row.reshape(6, 41), 2, axis=0).any()


# -------------------------------------------------------------- invariances


@pytest.mark.parametrize("geometry,local", [(1, False), (2, True), (3, False), (4, True)])
def test_rotation_invariance(rng, geometry, local):
    numbers, positions, cell = small_crystal(rng, n_atoms=5)
    rot = random_rotation(rng)
    kw = dict(geometry=geometry, local=local, scale=1.5, r_cut=3.0, **GRIDS[geometry])
    before = mbtr([(numbers, positions, cell)], [1, 8], **kw)
    after = mbtr([(numbers, positions @ rot.T, cell @ rot.T)], [1, 8], **kw)
    assert before.any()
    np.testing.assert_allclose(after, before, atol=1e-9 * np.abs(before).max())


@pytest.mark.parametrize("geometry", [1, 3])
def test_translation_and_atom_order(rng, geometry):
    numbers, positions, cell = small_crystal(rng, n_atoms=5)
    perm = rng.permutation(5)
    kw = dict(geometry=geometry, scale=1.5, r_cut=3.0, **GRIDS[geometry])
    base = mbtr([(numbers, positions, cell)], [1, 8], **kw)
    moved = mbtr([(numbers[perm], positions[perm] + [0.3, -0.2, 0.7], cell)], [1, 8], **kw)
    assert base.any()
    np.testing.assert_allclose(moved, base, atol=1e-9 * np.abs(base).max())
    local = mbtr([(numbers, positions, cell)], [1, 8], local=True, **kw)
    local_perm = mbtr([(numbers[perm], positions[perm], cell)], [1, 8], local=True, **kw)
    np.testing.assert_allclose(local_perm, local[perm], atol=1e-9 * np.abs(local).max())


def supercell(numbers, positions, cell, reps=2):
    shifts = np.array(list(itertools.product(range(reps), repeat=3))) @ cell
    big_pos = (positions[None, :, :] + shifts[:, None, :]).reshape(-1, 3)
    return np.tile(numbers, len(shifts)), big_pos, cell * reps


@pytest.mark.parametrize("geometry", [1, 2, 3, 4])
def test_per_atom_normalisation_is_equal_for_a_supercell(rng, geometry):
    numbers, positions, cell = small_crystal(rng, n_atoms=3, edge=3.5)
    kw = dict(geometry=geometry, normalization=2, scale=1.5, r_cut=3.0, **GRIDS[geometry])
    small, big = mbtr(
        [(numbers, positions, cell), supercell(numbers, positions, cell)], [1, 8], **kw
    )
    assert np.abs(small).max() > 0
    np.testing.assert_allclose(big, small, rtol=1e-9, atol=1e-11 * np.abs(small).max())


def test_local_rows_repeat_in_a_supercell(rng):
    numbers, positions, cell = small_crystal(rng, n_atoms=3, edge=3.5)
    kw = dict(geometry=4, scale=1.5, r_cut=3.0, local=True, **COSINE_GRID)
    small = mbtr([(numbers, positions, cell)], [1, 8], **kw)
    big = mbtr([supercell(numbers, positions, cell)], [1, 8], **kw)
    assert small.any()
    np.testing.assert_allclose(big, np.tile(small, (8, 1)), atol=1e-9 * np.abs(small).max())


# Neighbour rows come in blocks of 2**15 entries; a structure past that bound
# is made from several blocks.
BLOCK_ENTRIES = 2**15


def neighbour_entries(numbers, positions, cell, cutoff):
    offsets = _velnor.build_neighbor_graph(
        np.asarray(numbers, np.int32), positions, cell, [1, 1, 1], cutoff
    )[0]
    return int(offsets[-1])


def test_a_structure_of_several_neighbour_blocks_keeps_its_rows(rng):
    numbers, positions, cell = small_crystal(rng, n_atoms=3, edge=3.5)
    big = supercell(numbers, positions, cell, reps=10)
    kw = dict(geometry=1, scale=1.5, r_cut=3.0, **DISTANCE_GRID)
    assert neighbour_entries(*big, cutoff_of(dict(DEFAULTS, **kw))) > 2 * BLOCK_ENTRIES
    small = (numbers, positions, cell)
    local = mbtr([small, big], [1, 8], local=True, **kw)
    assert local[:3].any()
    np.testing.assert_allclose(local[3:], np.tile(local[:3], (1000, 1)), atol=1e-9 * local.max())
    per_atom = mbtr([big, small], [1, 8], normalization=2, **kw)
    np.testing.assert_allclose(per_atom[0], per_atom[1], rtol=1e-9, atol=1e-11 * per_atom.max())
    # Alone or inside a batch, the structure gives the same rows, bit for bit.
    np.testing.assert_array_equal(mbtr([big], [1, 8], local=True, **kw), local[3:])
    np.testing.assert_array_equal(mbtr([big], [1, 8], normalization=2, **kw)[0], per_atom[0])


# ------------------------------------------------------------ normalisation


def test_l2_normalisation_global_and_local(rng):
    numbers, positions, cell = small_crystal(rng, n_atoms=4)
    for local in (False, True):
        raw = mbtr([(numbers, positions, cell)], [1, 8], local=local)
        unit = mbtr([(numbers, positions, cell)], [1, 8], local=local, normalization=1)
        norms = np.linalg.norm(raw, axis=1)
        np.testing.assert_allclose(unit, raw / norms[:, None], rtol=1e-13)


def test_l2_normalisation_leaves_a_zero_row_unchanged():
    # The far atom has no neighbour within the cutoff: its local row stays zero.
    structure = ([1, 1, 1], [[1, 1, 1], [2, 1, 1], [20, 20, 20]], np.eye(3) * 40)
    rows = mbtr([structure], [1], local=True, normalization=1, weighting=0, r_cut=3.0)
    assert not rows[2].any() and np.isfinite(rows).all()
    assert np.linalg.norm(rows[0]) == pytest.approx(1.0)


def test_per_atom_normalisation_of_local_rows_uses_the_structure_count(rng):
    a = small_crystal(rng, n_atoms=3)
    b = small_crystal(rng, n_atoms=5)
    raw = mbtr([a, b], [1, 8], local=True, geometry=2, **INVERSE_GRID)
    per_atom = mbtr([a, b], [1, 8], local=True, geometry=2, normalization=2, **INVERSE_GRID)
    np.testing.assert_allclose(per_atom[:3], raw[:3] / 3, rtol=1e-15)
    np.testing.assert_allclose(per_atom[3:], raw[3:] / 5, rtol=1e-15)
    volume = mbtr([a, b], [1, 8], local=True, geometry=2, normalization=3, **INVERSE_GRID)
    np.testing.assert_array_equal(volume, raw)  # local rows are not volume-normalised


@pytest.mark.parametrize("geometry", [1, 3])
def test_volume_normalisation(rng, geometry):
    # Species 1 absent: its blocks stay zero and unscaled.
    numbers, positions, cell = small_crystal(rng, n_atoms=4, species=(8, 6))
    numbers[:] = [8, 6, 6, 6]
    kw = dict(geometry=geometry, scale=1.5, r_cut=3.0, **GRIDS[geometry])
    raw = mbtr([(numbers, positions, cell)], [1, 6, 8], **kw)[0]
    scaled = mbtr([(numbers, positions, cell)], [1, 6, 8], normalization=3, **kw)[0]
    n = GRIDS[geometry]["grid_n"]
    counts, volume = {0: 0, 1: 3, 2: 1}, abs(np.linalg.det(cell))
    pairs = [(a, b) for a in range(3) for b in range(a, 3)]
    expected = raw.reshape(-1, n).copy()
    if geometry == 1:
        for blk, (a, b) in enumerate(pairs):
            o = counts[a] * counts[a] / 2 if a == b else counts[a] * counts[b]
            if o > 0:
                expected[blk] *= volume / (o * 4 * np.pi)
    else:
        for v in range(3):
            for p, (a, b) in enumerate(pairs):
                u = counts[a] * counts[v] * counts[b]
                if u > 0:
                    expected[v * 6 + p] *= volume / u
    np.testing.assert_allclose(scaled, expected.ravel(), rtol=1e-14)
    assert raw.any()


# ------------------------------------------------------------- grid edges


def test_window_edge_is_inclusive_at_eight_sigma():
    # x = Z = 8 lies exactly at grid_max + 8 sigma: still added; a sigma a
    # little smaller moves the window edge below 8 and drops it.
    structure = ([8], [[0, 0, 0]], np.eye(3) * 5)
    kept = mbtr([structure], [8], geometry=0, grid_max=6.0, grid_sigma=0.25, grid_n=13)[0]
    dropped = mbtr([structure], [8], geometry=0, grid_max=6.0, grid_sigma=0.2499, grid_n=13)[0]
    assert kept[-1] > 0 and not dropped.any()


def test_unit_peak_height_without_gaussian_normalisation():
    kw = dict(geometry=0, grid_min=0.0, grid_max=20.0, grid_n=2001, grid_sigma=0.5)
    structure = ([6], [[0, 0, 0]], np.eye(3) * 5)
    peak = mbtr([structure], [6], normalize_gaussians=False, **kw)[0]
    area = mbtr([structure], [6], **kw)[0]
    x = np.linspace(0.0, 20.0, 2001)
    np.testing.assert_allclose(peak, np.exp(-((x - 6) ** 2) / (2 * 0.25)), atol=3e-5)
    assert area.sum() * 0.01 == pytest.approx(1.0, rel=1e-12)


@pytest.mark.parametrize("weighting", [2, 3])
@pytest.mark.parametrize("geometry,local", [(1, False), (3, False), (2, True), (4, True)])
def test_nonpositive_r_cut_gives_zero_rows(rng, weighting, geometry, local):
    structure = small_crystal(rng, n_atoms=3)
    rows = mbtr(
        [structure],
        [1, 8],
        geometry=geometry,
        weighting=weighting,
        r_cut=0.0,
        grid_max=3.0,
        local=local,
    )
    assert rows.shape[0] == (3 if local else 1) and not rows.any()


def test_sharpness_zero_gives_zero_pair_weights(rng):
    structure = small_crystal(rng, n_atoms=3)
    assert not mbtr([structure], [1, 8], weighting=3, sharpness=0.0).any()


# ---------------------------------------------------------- layouts (fault 2)


@pytest.mark.parametrize(
    "geometry,local,blocks",
    [
        (0, False, 3),
        (1, False, 6),
        (2, False, 6),
        (3, False, 18),
        (4, False, 18),
        (1, True, 4),
        (2, True, 4),
        (3, True, 22),
        (4, True, 22),
    ],
)
def test_row_widths(geometry, local, blocks):
    structures = [
        ([1, 6], [[0, 0, 0], [1, 1, 1]], np.eye(3) * 5),
        ([8], [[0, 0, 0]], np.eye(3) * 4),
    ]
    rows = mbtr(
        structures, [1, 6, 8], geometry=geometry, local=local, grid_n=7, r_cut=2.0, scale=4.0
    )
    assert rows.shape == ((3 if local else 2), blocks * 7)


@pytest.mark.parametrize("geometry", [-1, 5, 7, 2**31 - 1, -(2**31)])
@pytest.mark.parametrize("local", [False, True])
def test_unknown_geometry_is_refused(geometry, local):
    with pytest.raises(ValueError, match="^invalid MBTR geometry$"):
        mbtr([h2_in_box()], [1], geometry=geometry, local=local)


def test_local_rows_refuse_the_atomic_number_geometry():
    # More structures than atoms: rows per structure would fall past the end.
    structures = [
        h2_in_box(),
        ([], np.zeros((0, 3)), np.eye(3) * 5),
        ([], np.zeros((0, 3)), np.eye(3)),
    ]
    with pytest.raises(ValueError, match="^local MBTR needs geometry 1 to 4$"):
        mbtr(structures, [1], geometry=0, local=True)


@pytest.mark.parametrize("geometry,local", [(3, False), (4, True)])
def test_width_overflow_is_an_overflow_error(geometry, local):
    # S = 2^16 species and 2^31 - 1 bins: S * S(S+1)/2 * grid_n and the local
    # k3 layout exceed 64 bits.
    with pytest.raises(OverflowError, match="^MBTR width is too large$"):
        mbtr(
            [h2_in_box()],
            list(range(1, 2**16 + 1)),
            geometry=geometry,
            local=local,
            grid_n=2**31 - 1,
        )


def test_width_beyond_memory_is_refused_before_allocation():
    # The local k2 width (S + 1) * grid_n fits 64 bits but not in memory.
    with pytest.raises(ValueError, match="^output array needs more memory than this machine has$"):
        mbtr([h2_in_box()], list(range(1, 2**16 + 1)), local=True, grid_n=2**31 - 1)


def test_negative_grid_n_is_refused_by_numpy():
    with pytest.raises(ValueError, match="negative dimensions"):
        mbtr([h2_in_box()], [1], grid_n=-3)


# ------------------------------------------------------------ check order


def base_arrays():
    return list(batch([([8, 8, 1], [[0, 0, 0], [1.2, 0, 0], [0, 1.1, 0]], np.eye(3) * 6)]))


def with_array(index, value):
    arrays = base_arrays()
    arrays[index] = value(arrays)
    return arrays


def _monotonic_arrays():
    arrays = list(
        batch(
            [
                ([8, 8], [[0, 0, 0], [1, 0, 0]], np.eye(3) * 6),
                ([1], [[0, 0, 0]], np.eye(3) * 6),
                ([], np.zeros((0, 3)), np.eye(3) * 6),
            ]
        )
    )
    arrays[4] = np.array([0, 3, 2, 3])
    return arrays


CHECKS = [  # in the order the checks run
    (
        "shape",
        with_array(1, lambda a: a[1][:, :2]),
        {},
        ValueError,
        "invalid StructureBatch array shapes",
    ),
    (
        "lengths",
        with_array(0, lambda a: np.append(a[0], 8)),
        {},
        ValueError,
        "StructureBatch arrays have inconsistent lengths",
    ),
    ("geometry", base_arrays(), dict(geometry=5), ValueError, "invalid MBTR geometry"),
    (
        "local k1",
        base_arrays(),
        dict(geometry=0, local=True),
        ValueError,
        "local MBTR needs geometry 1 to 4",
    ),
    (
        "cover",
        with_array(4, lambda a: np.array([0, 2])),
        {},
        ValueError,
        "offsets do not describe the flattened arrays",
    ),
    ("monotonic", _monotonic_arrays(), {}, ValueError, "offsets must be monotonic"),
    (
        "pbc",
        with_array(3, lambda a: np.array([[1, 1, 0]], np.int32)),
        {},
        ValueError,
        "only fully periodic structures are supported",
    ),
    (
        "singular",
        with_array(2, lambda a: np.zeros((1, 3, 3))),
        {},
        ValueError,
        "cell matrix is singular",
    ),
    (
        "numbers",
        with_array(0, lambda a: np.array([8, 0, 1], np.int32)),
        {},
        ValueError,
        "atomic numbers must be positive",
    ),
    (
        "positions",
        with_array(1, lambda a: np.where(np.eye(3, dtype=bool), np.nan, a[1])),
        {},
        ValueError,
        "positions must be finite",
    ),
    (
        "duplicates",
        base_arrays(),
        dict(species=[1, 8, 1]),
        ValueError,
        "species must not contain duplicates",
    ),
    (
        "outside",
        base_arrays(),
        dict(species=[8]),
        ValueError,
        "batch contains an atomic number outside calculator species",
    ),
    (
        "no species",
        base_arrays(),
        dict(species=[]),
        ValueError,
        "batch contains an atomic number outside calculator species",
    ),
    ("grid_n", base_arrays(), dict(grid_n=1), ValueError, "invalid MBTR grid"),
    ("grid range", base_arrays(), dict(grid_max=0.0), ValueError, "invalid MBTR grid"),
    ("sigma", base_arrays(), dict(grid_sigma=0.0), ValueError, "invalid MBTR grid"),
    (
        "empty species",
        list(batch([([], np.zeros((0, 3)), np.eye(3))])),
        dict(species=[]),
        ValueError,
        "species must not be empty",
    ),
    (
        "nonpositive species",
        list(batch([([8], [[0, 0, 0]], np.eye(3) * 6)])),
        dict(species=[8, 0]),
        ValueError,
        "species must contain unique positive atomic numbers",
    ),
    (
        "infinite cutoff",
        base_arrays(),
        dict(threshold=0.0),
        ValueError,
        "neighbor cutoff must be finite and positive",
    ),
]


@pytest.mark.parametrize("name,arrays,kw,error,message", CHECKS, ids=[c[0] for c in CHECKS])
def test_each_check_and_message(name, arrays, kw, error, message):
    kw = dict(kw)
    species = kw.pop("species", [1, 8])
    with pytest.raises(error, match="^" + message + "$"):
        _velnor.compute_mbtr(*arrays, species, **kw)


@pytest.mark.parametrize(
    "earlier,later",
    [
        ("shape", "geometry"),
        ("geometry", "numbers"),
        ("local k1", "cover"),
        ("positions", "duplicates"),
        ("outside", "grid_n"),
        ("sigma", "infinite cutoff"),
    ],
)
def test_earlier_checks_win(earlier, later):
    by_name = {c[0]: c for c in CHECKS}
    _, arrays, kw_a, _, message = by_name[earlier]
    _, arrays_b, kw_b, _, _ = by_name[later]
    # Combine: the later fault's arguments, then the earlier fault on top.
    base = base_arrays()
    merged = [x if not _same(x, b) else y for x, y, b in zip(arrays, arrays_b, base, strict=True)]
    kw = dict(kw_b, **kw_a)
    species = kw.pop("species", [1, 8])
    with pytest.raises(ValueError, match="^" + message + "$"):
        _velnor.compute_mbtr(*merged, species, **kw)


def _same(x, y):
    return np.shape(x) == np.shape(y) and np.array_equal(x, y, equal_nan=True)


def test_duplicates_reported_before_looking_at_atoms():
    arrays = list(batch([([], np.zeros((0, 3)), np.eye(3))]))
    with pytest.raises(ValueError, match="^species must not contain duplicates$"):
        _velnor.compute_mbtr(*arrays, [6, 1, 6])


def test_grid_checked_before_empty_species():
    arrays = list(batch([([], np.zeros((0, 3)), np.eye(3))]))
    with pytest.raises(ValueError, match="^invalid MBTR grid$"):
        _velnor.compute_mbtr(*arrays, [], grid_n=0)


# ------------------------------------------------------------ control


def test_completed_counts_structures_also_for_local_rows(rng):
    structures = [small_crystal(rng, n_atoms=k) for k in (2, 3, 4)]
    for kw in (dict(), dict(local=True), dict(geometry=0), dict(geometry=3, local=True)):
        control = _velnor.ComputeControl()
        control.reset(99)
        mbtr(structures, [1, 8], control=control, **kw)
        assert (control.cancelled(), control.completed(), control.total()) == (False, 3, 3)


@pytest.mark.parametrize("kw", [dict(), dict(geometry=0), dict(local=True)])
def test_guarded_protocol_refuses_a_prior_cancel(kw):
    # Unlike the standard protocol, the reset does not clear a prior cancel.
    control = _velnor.ComputeControl()
    control.reset(7)
    control.cancel()
    with pytest.raises(_velnor.CancelledError, match="^descriptor computation cancelled$"):
        mbtr([h2_in_box()], [1], control=control, **kw)
    assert (control.cancelled(), control.completed(), control.total()) == (True, 0, 7)


def test_checks_run_before_the_cancel_refusal():
    control = _velnor.ComputeControl()
    control.cancel()
    with pytest.raises(ValueError, match="^invalid MBTR grid$"):
        mbtr([h2_in_box()], [1], control=control, grid_n=1)


def test_prior_cancel_is_reported_before_the_graph_cutoff():
    control = _velnor.ComputeControl()
    control.cancel()
    with pytest.raises(_velnor.CancelledError):
        mbtr([h2_in_box()], [1], control=control, threshold=0.0)


def test_private_control_when_none():
    a = mbtr([h2_in_box()], [1], control=None)
    b = mbtr([h2_in_box()], [1])
    np.testing.assert_array_equal(a, b)


def test_cancel_from_another_thread(rng):
    numbers, positions, cell = small_crystal(rng, n_atoms=8, edge=5.0)
    structures = [(numbers, positions, cell)] * 2000
    arrays = batch(structures)
    control = _velnor.ComputeControl()
    outcome = {}

    def run():
        try:
            _velnor.compute_mbtr(
                *arrays, [1, 8], geometry=3, weighting=0, r_cut=5.0, control=control, **ANGLE_GRID
            )
            outcome["result"] = "finished"
        except _velnor.CancelledError as error:
            outcome["result"] = error

    worker = threading.Thread(target=run)
    worker.start()
    wait_until(lambda: control.completed() > 0, worker)
    control.cancel()
    worker.join()
    assert isinstance(outcome["result"], _velnor.CancelledError)
    assert 0 < control.completed() < 2000 and control.total() == 2000


# ------------------------------------------------------------ binding


def test_signature_names_and_defaults():
    doc = _velnor.compute_mbtr.__doc__.splitlines()[0]
    names = [
        p.split(":")[0].strip()
        for p in doc[doc.index("(") + 1 : doc.rindex(")")].split(", ")
        if ":" in p
    ]
    assert names == [
        "numbers",
        "positions",
        "cells",
        "pbc",
        "offsets",
        "species",
        *DEFAULTS,
        "control",
    ]
    for name, value in DEFAULTS.items():
        assert f"{name}: " in doc and f"= {value!r}" in doc.split(f"{name}: ", 1)[1].split(",")[0]
    assert "control: _velnor.ComputeControl = None" in doc


def test_species_as_tuple_and_positional_call():
    arrays = batch([h2_in_box()])
    by_keyword = _velnor.compute_mbtr(*arrays, species=(1,))
    positional = _velnor.compute_mbtr(
        *arrays, [1], 1, 1, 0, 0.0, 6.0, 0.1, 50, True, 0.5, 0.001, 6.0, 2.0, False, None
    )
    np.testing.assert_array_equal(by_keyword, positional)


@pytest.mark.parametrize("kw", [dict(geometry=2**40), dict(grid_n=1.5), dict(local="yes")])
def test_unconvertible_arguments(kw):
    with pytest.raises(TypeError):
        mbtr([h2_in_box()], [1], **kw)


def test_empty_structures_and_an_empty_batch():
    structures = [h2_in_box(), ([], np.zeros((0, 3)), np.eye(3) * 5), h2_in_box(2.0)]
    rows = mbtr(structures, [1])
    assert rows.shape == (3, 50) and not rows[1].any()
    np.testing.assert_array_equal(rows[0], mbtr([h2_in_box()], [1])[0])
    local = mbtr(structures, [1], local=True)
    assert local.shape == (4, 100)
    empty = _velnor.compute_mbtr(
        np.zeros(0, np.int32),
        np.zeros((0, 3)),
        np.zeros((0, 3, 3)),
        np.zeros((0, 3), np.int32),
        np.zeros(1, np.int64),
        [1],
    )
    assert empty.shape == (0, 50)
