"""Featomic-convention spherical expansion, radial spectrum and power spectrum."""

import numpy as np
import pytest

import _velnor
from featomic_reference import reference_pair_features, rotation, supercell
from helpers import fcc, make_batch, random_structure

NAN = float("nan")
INF = float("inf")
BIG = np.eye(3) * 20.0


def spherical(batch, species, **kwargs):
    return _velnor.compute_featomic_spherical(*batch, species, **kwargs)


def blocks(out, ns, nr, la):
    """Spherical-expansion rows as [atom, centre block, neighbour species, (l, m), n]."""
    return out.reshape(len(out), ns, ns, la * la, nr)


# ------------------------------------------------------- values vs quadrature


@pytest.mark.parametrize(
    "vector",
    [
        (1.1, 0.7, -0.4),  # series path of the radial integral
        (2.5, 1.5, 2.8),  # z > 30: asymptotic path
        (0.0, 0.0, -2.0),  # on the -z axis: phi = 0
        (5.0, 2.0, 1.2),  # inside the smoothing shell of the cutoff
        (0.0, 0.0, 0.0),  # a second atom on the centre: direction +z, only l = 0
    ],
)
def test_single_neighbor_against_quadrature(vector):
    batch = make_batch([([1, 8], [[0, 0, 0], vector], BIG)])
    out = spherical(batch, [1, 8], max_radial=5, max_angular=4)
    got = blocks(out, 2, 6, 5)
    expected = reference_pair_features(np.array(vector, float), 6.0, 0.3, 5, 4).reshape(25, 6)
    np.testing.assert_allclose(got[0, 0, 1], expected, atol=1e-13)
    # The other blocks of the centre row: the self term in (1, 1), nothing in block 1.
    self_term = reference_pair_features(np.zeros(3), 6.0, 0.3, 5, 4).reshape(25, 6)
    np.testing.assert_allclose(got[0, 0, 0], self_term, atol=1e-13)
    assert not got[0, 1].any()
    assert not self_term[1:].any()


def test_isolated_atom_has_only_its_self_term():
    out = spherical(make_batch([([8], [[1, 2, 3]], BIG)]), [1, 8], max_radial=3, max_angular=3)
    got = blocks(out, 2, 4, 4)
    nonzero = np.argwhere(got[0] != 0)
    assert set(map(tuple, nonzero[:, :3])) == {(1, 1, 0)}


def test_neighbor_at_exact_cutoff_contributes_nothing():
    near = spherical(make_batch([([8, 8], [[0, 0, 0], [3.0, 0, 0]], BIG)]), [8], cutoff=3.0)
    alone = spherical(make_batch([([8], [[0, 0, 0]], BIG)]), [8], cutoff=3.0)
    np.testing.assert_array_equal(near[0], alone[0])


def test_small_cutoff_uses_half_cutoff_smoothing():
    # cutoff 0.8: w = 0.4, so a neighbour at 0.6 has fc = 0.5 (cos(pi/2) + 1) / 2.
    vector = np.array([0.6, 0.0, 0.0])
    batch = make_batch([([1, 8], [[0, 0, 0], vector], BIG)])
    got = blocks(spherical(batch, [1, 8], cutoff=0.8, max_radial=2, max_angular=2), 2, 3, 3)
    expected = reference_pair_features(vector, 0.8, 0.3, 2, 2).reshape(9, 3)
    np.testing.assert_allclose(got[0, 0, 1], expected, atol=1e-13)


# ------------------------------------------------------------------ layouts


def test_kinds_and_layouts(rng):
    structure = random_structure(rng, 6, species=(1, 8), scale=4.5)
    batch = make_batch([structure])
    ns, nr, la = 2, 4, 4
    args = dict(cutoff=4.0, max_radial=nr - 1, max_angular=la - 1)
    expansion = spherical(batch, [8, 1], **args)
    for kind in (1, 7, -1, 5):
        np.testing.assert_array_equal(spherical(batch, [8, 1], kind=kind, **args), expansion)
    coef = blocks(expansion, ns, nr, la)
    centre = np.array([0 if z == 8 else 1 for z in structure[0]])

    radial = spherical(batch, [8, 1], kind=2, **args).reshape(-1, ns, ns, nr)
    np.testing.assert_array_equal(radial, coef[:, :, :, 0, :])

    power = spherical(batch, [8, 1], kind=3, **args)
    assert power.shape == (6, ns * nr * nr * la * 3)
    power = power.reshape(6, ns, 3, la, nr, nr)
    for i in range(6):
        c = centre[i]
        own = coef[i, c]
        for p, (a, b) in enumerate([(0, 0), (0, 1), (1, 1)]):
            f = 1.0 if a == b else np.sqrt(2)
            for l in range(la):
                ca = own[a, l * l : (l + 1) ** 2]  # (2l+1, nr)
                cb = own[b, l * l : (l + 1) ** 2]
                expected = f * (-1) ** l / np.sqrt(2 * l + 1) * ca.T @ cb
                np.testing.assert_allclose(power[i, c, p, l], expected, rtol=1e-12, atol=1e-15)
        assert not np.delete(power[i], c, axis=0).any()


def test_smallest_sizes():
    batch = make_batch([([8, 8], [[0, 0, 0], [1.2, 0.3, 0.1]], BIG)])
    args = dict(max_radial=0, max_angular=0)
    e = spherical(batch, [8], **args)
    r = spherical(batch, [8], kind=2, **args)
    p = spherical(batch, [8], kind=3, **args)
    assert e.shape == r.shape == p.shape == (2, 1)
    np.testing.assert_array_equal(e, r)
    np.testing.assert_array_equal(p, e * e)


def test_empty_batch_shapes():
    empty = make_batch([([], np.zeros((0, 3)), BIG)])
    assert spherical(empty, [1, 8], max_radial=2, max_angular=1).shape == (0, 2 * 2 * 3 * 4)
    assert spherical(empty, [1, 8], kind=3, max_radial=2, max_angular=1).shape == (0, 2 * 9 * 2 * 3)


# -------------------------------------------------------------- invariances


@pytest.fixture
def crystal(rng):
    return random_structure(rng, 8, species=(1, 6, 8), scale=5.0)


ARGS = dict(cutoff=3.5, max_radial=4, max_angular=4)
SPECIES = [1, 6, 8]


def test_power_spectrum_rotation_invariance(rng, crystal):
    numbers, positions, cell = crystal
    q = rotation(rng)
    before = spherical(make_batch([crystal]), SPECIES, kind=3, **ARGS)
    after = spherical(make_batch([(numbers, positions @ q.T, cell @ q.T)]), SPECIES, kind=3, **ARGS)
    np.testing.assert_allclose(after, before, rtol=1e-9, atol=1e-12)
    assert np.abs(before).max() > 1e-3
    # The expansion itself is not invariant: it changes under the rotation.
    e0 = spherical(make_batch([crystal]), SPECIES, **ARGS)
    e1 = spherical(make_batch([(numbers, positions @ q.T, cell @ q.T)]), SPECIES, **ARGS)
    assert np.abs(e1 - e0).max() > 1e-3


@pytest.mark.parametrize("kind", [0, 2, 3])
def test_translation_permutation_supercell(rng, crystal, kind):
    numbers, positions, cell = crystal
    base = spherical(make_batch([crystal]), SPECIES, kind=kind, **ARGS)
    shift = rng.uniform(-0.3, 0.3, 3)
    moved = spherical(make_batch([(numbers, positions + shift, cell)]), SPECIES, kind=kind, **ARGS)
    np.testing.assert_allclose(moved, base, rtol=1e-9, atol=1e-12)
    order = rng.permutation(len(numbers))
    permuted = spherical(
        make_batch([(numbers[order], positions[order], cell)]), SPECIES, kind=kind, **ARGS
    )
    np.testing.assert_allclose(permuted, base[order], rtol=1e-9, atol=1e-12)
    big = spherical(make_batch([supercell(crystal, (2, 1, 2))]), SPECIES, kind=kind, **ARGS)
    np.testing.assert_allclose(big, np.tile(base, (4, 1)), rtol=1e-9, atol=1e-12)


def test_batch_equals_separate_calls(rng):
    a = random_structure(rng, 4, species=(1, 8))
    b = random_structure(rng, 5, species=(1, 8))
    together = spherical(make_batch([a, b]), [1, 8], kind=3, **ARGS)
    apart = np.vstack([spherical(make_batch([s]), [1, 8], kind=3, **ARGS) for s in (a, b)])
    np.testing.assert_array_equal(together, apart)


def rattled_fcc_with_oxygen(rng, reps=6, cutoff=5.5):
    """fcc copper, every third atom oxygen, rattled: with reps 6 and cutoff 5.5
    its 864 atoms have about 55 neighbours each, more entries than one block
    of the neighbour search holds, so its rows come in several blocks."""
    numbers, positions, cell = fcc(3.615, reps)
    numbers = numbers.copy()
    numbers[::3] = 8
    positions = positions + rng.normal(0.0, 0.05, positions.shape)
    offsets = _velnor.build_neighbor_graph(numbers, positions, cell, [1, 1, 1], cutoff)[0]
    assert offsets[-1] > 2**15
    return numbers, positions, cell


@pytest.mark.parametrize("kind", [0, 3])
def test_rows_of_a_structure_searched_in_several_blocks(rng, kind):
    structure = rattled_fcc_with_oxygen(rng)
    numbers, positions, cell = structure
    args = dict(cutoff=5.5, max_radial=3, max_angular=3, kind=kind)
    base = spherical(make_batch([structure]), [29, 8], **args)
    # The blocks end at other atoms once the atoms are reordered.
    order = rng.permutation(len(numbers))
    permuted = spherical(make_batch([(numbers[order], positions[order], cell)]), [29, 8], **args)
    np.testing.assert_allclose(permuted, base[order], rtol=1e-10, atol=1e-13)
    small = random_structure(rng, 5, species=(29, 8), scale=5.0)
    together = spherical(make_batch([small, structure, small]), [29, 8], **args)
    np.testing.assert_array_equal(together[5:-5], base)
    np.testing.assert_array_equal(together[:5], together[-5:])


def test_fcc_copper_is_cubic():
    # Cubic site symmetry: l = 1, 2 and 3 vanish, l = 4 survives.
    out = spherical(make_batch([fcc(3.61, 2)]), [29], max_radial=3, max_angular=4)
    coef = blocks(out, 1, 4, 5)[:, 0, 0]
    assert np.abs(coef[:, 1:16]).max() < 1e-12
    assert np.abs(coef[:, 16:25]).max() > 1e-3
    np.testing.assert_allclose(out, np.tile(out[0], (len(out), 1)), atol=1e-12)


# ----------------------------------------------------------------- options


def test_radial_radius_and_num_threads_do_not_change_real_space_kinds(crystal):
    batch = make_batch([crystal])
    base = spherical(batch, SPECIES, **ARGS)
    for extra in (
        dict(radial_radius=0.0),
        dict(radial_radius=-1.0),
        dict(radial_radius=2.0),
        dict(num_threads=1),
        dict(num_threads=-3),
        dict(k_cutoff=9.0, exponent=3),
    ):
        np.testing.assert_array_equal(spherical(batch, SPECIES, **ARGS, **extra), base)


def test_defaults():
    batch = make_batch([([8, 1], [[0, 0, 0], [1, 0, 0]], BIG)])
    written = _velnor.compute_featomic_spherical(
        *batch, [8, 1], 6.0, 0.3, 6, 4, 0, 2.5, 1, 0.0, 0, None
    )
    np.testing.assert_array_equal(spherical(batch, [8, 1]), written)
    with pytest.raises(TypeError):
        spherical(batch, [8, 1], exponent=1.5)
    with pytest.raises(TypeError):
        _velnor.compute_featomic_spherical(*batch)


GOOD = dict(
    species=[8],
    cutoff=3.0,
    density_width=0.3,
    max_radial=2,
    max_angular=2,
    kind=0,
    k_cutoff=2.5,
    exponent=1,
    radial_radius=0.0,
)


@pytest.mark.parametrize(
    "change, message",
    [
        (
            dict(cutoff=0.0, density_width=-1.0, species=[]),
            "invalid Featomic descriptor parameters",
        ),
        (dict(cutoff=NAN), "invalid Featomic descriptor parameters"),
        (dict(cutoff=INF), "invalid Featomic descriptor parameters"),
        (dict(density_width=0.0, max_radial=-1), "invalid Featomic descriptor parameters"),
        (dict(max_radial=-1), "invalid Featomic descriptor parameters"),
        (dict(max_angular=-1), "invalid Featomic descriptor parameters"),
        (dict(k_cutoff=0.0), "invalid Featomic descriptor parameters"),
        (dict(k_cutoff=0.0, kind=3), "invalid Featomic descriptor parameters"),
        (dict(exponent=0, kind=2), "invalid Featomic descriptor parameters"),
        (dict(radial_radius=INF), "invalid Featomic descriptor parameters"),
        (dict(species=[]), "species must not be empty"),
        (dict(species=[8, 8]), "species must not contain duplicates"),
        (dict(species=[1]), "batch contains an atomic number outside calculator species"),
        (dict(numbers=[0, 8]), "atomic numbers must be positive"),
        (dict(cells=np.zeros((1, 3, 3))), "cell matrix is singular"),
        (dict(max_radial=200), "Featomic radial basis is numerically singular"),
        (dict(max_angular=171), "Featomic radial basis is numerically singular"),
        (dict(max_radial=40), "radial overlap matrix is singular, lower max_radial"),
    ],
)
def test_errors_in_order(change, message):
    args = dict(
        numbers=np.array([8, 8], np.int32),
        positions=np.array([[0, 0, 0], [1.0, 0, 0]]),
        cells=BIG[None],
        pbc=np.ones((1, 3), np.int32),
        offsets=np.array([0, 2], np.int64),
    )
    args.update(GOOD)
    args.update(change)
    args["numbers"] = np.asarray(args["numbers"], np.int32)
    with pytest.raises(ValueError, match=f"^{message}$"):
        _velnor.compute_featomic_spherical(**args)


def test_oversized_row_is_refused_before_allocation():
    batch = make_batch([([8], [[0, 0, 0]], BIG)])
    with pytest.raises(OverflowError, match="too large"):
        spherical(batch, [8], max_angular=2**31 - 2, max_radial=2**31 - 2)
    with pytest.raises(ValueError, match="more memory than this machine has"):
        spherical(batch, [8], max_angular=60000, max_radial=1000)


def test_failed_basis_build_keeps_the_cache_usable(crystal):
    # A failing build between two calls with the same bases must neither crash
    # nor change the second result (the cached bases stay intact).
    batch = make_batch([crystal])
    first = spherical(batch, SPECIES, **ARGS)
    with pytest.raises(ValueError, match="numerically singular"):
        spherical(
            batch, SPECIES, cutoff=ARGS["cutoff"], max_radial=ARGS["max_radial"], max_angular=300
        )
    np.testing.assert_array_equal(spherical(batch, SPECIES, **ARGS), first)


def test_no_batch_check_runs():
    numbers, positions, cells, pbc, offsets = make_batch([([8, 8], [[0, 0, 0], [1, 0, 0]], BIG)])
    base = _velnor.compute_featomic_spherical(numbers, positions, cells, pbc, offsets, [8])
    zero_pbc = _velnor.compute_featomic_spherical(numbers, positions, cells, pbc * 0, offsets, [8])
    np.testing.assert_array_equal(base, zero_pbc)
    with pytest.raises(ValueError, match="^offsets do not describe the flattened arrays$"):
        _velnor.compute_featomic_spherical(
            numbers, positions, cells, pbc, np.array([0, 5], np.int64), [8]
        )
