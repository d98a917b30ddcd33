"""MtpCalculator: the built-in moment tensor descriptor and MLIP-2 potentials
against NumPy readings of their formulas, exact edge values, invariances, the
checks in their order, the control protocol, the MLIP-4 hand-off and hostile
potential files (in a child process with time and memory limits)."""

import math
import textwrap
from pathlib import Path

import numpy as np
import pytest

import _velnor as v
import helpers
from helpers import concat, one_structure, run_limited

DATA = Path(__file__).resolve().parents[1] / "data" / "mtp"
TWO_SPECIES = DATA / "two_species.mtp"
COPPER = DATA / "copper.mtp"
MLIP2_PREFIX = "invalid MLIP-2 MTP potential '{}': "

# ---------------------------------------------------------------------------
# helpers


def options(species, path="", min_dist=0.0, max_dist=5.0, basis=4, funcs=1, rank=2, threads=0):
    o = v.MtpOptions()
    o.species = list(species)
    o.potential_path = str(path)
    o.min_dist, o.max_dist = min_dist, max_dist
    o.radial_basis_size, o.radial_funcs_count, o.max_rank, o.num_threads = (
        basis,
        funcs,
        rank,
        threads,
    )
    return o


def empty_batch():
    return one_structure([], np.zeros((0, 3)), np.eye(3) * 5.0)


def fcc(a, reps, number=29):
    return one_structure(*helpers.fcc(a, reps, number))


def random_structure(rng, species, n_atoms=9, scale=5.5):
    return one_structure(*helpers.random_structure(rng, n_atoms, species, scale=scale))


def rotation(rng):
    q, r = np.linalg.qr(rng.normal(size=(3, 3)))
    q = q * np.sign(np.diag(r))
    return q if np.linalg.det(q) > 0 else -q


def image_neighbors(positions, cell, cutoff):
    """Every (i, j, vector) with 0 < |vector| <= cutoff over enough images."""
    inv = np.linalg.inv(cell)
    n = [int(math.floor(cutoff * np.linalg.norm(inv[:, d]) + 1.0)) for d in range(3)]
    shifts = np.array(
        [
            (a, b, c)
            for a in range(-n[0], n[0] + 1)
            for b in range(-n[1], n[1] + 1)
            for c in range(-n[2], n[2] + 1)
        ],
        dtype=float,
    )
    translations = shifts @ cell
    out = []
    for i, ri in enumerate(positions):
        for j, rj in enumerate(positions):
            vecs = rj + translations - ri
            d = np.linalg.norm(vecs, axis=1)
            for vec in vecs[(d > 0) & (d <= cutoff)]:
                out.append((i, j, vec))
    return out


# ---------------------------------------------------------------------------
# NumPy readings of the two descriptors


def chebyshev(y, count):
    t = [1.0, y]
    while len(t) < count:
        t.append(2 * y * t[-1] - t[-2])
    return np.array(t[:count])


def builtin_reference(o, batch):
    """Block A: sum_nb R_u (n.n)^q; block B: sum_ab R_u(a) R_v(b) (n_a.n_b)^l."""
    numbers, positions, cells, _, offsets = batch
    species = list(o.species)
    f_count, b_count, r = o.radial_funcs_count, o.radial_basis_size, o.max_rank
    t = len(species) * f_count * b_count
    rows = []
    for s in range(len(offsets) - 1):
        lo, hi = offsets[s], offsets[s + 1]
        nbs = image_neighbors(positions[lo:hi], cells[s], o.max_dist)
        for i in range(hi - lo):
            radial, units = [], []
            for a, j, vec in nbs:
                d = np.linalg.norm(vec)
                if a != i or d < o.min_dist:
                    continue
                x = (d - o.min_dist) / (o.max_dist - o.min_dist)
                c = ((math.cos(math.pi * x) + 1) * 0.5) ** 2
                w = x ** np.arange(f_count)
                values = np.zeros(t)
                sj = species.index(numbers[lo + j])
                values[sj * f_count * b_count : (sj + 1) * f_count * b_count] = (
                    c * np.outer(w, chebyshev(2 * x - 1, b_count))
                ).ravel()
                radial.append(values)
                units.append(vec / d)
            radial = np.array(radial).reshape(-1, t)
            units = np.array(units).reshape(-1, 3)
            gram = units @ units.T
            norms = np.einsum("ak,ak->a", units, units)
            block_a = np.array(
                [[radial[:, u] @ norms**q for q in range(r // 2 + 1)] for u in range(t)]
            )
            block_b = []
            for l in range(r + 1):
                m = radial.T @ gram**l @ radial
                block_b.extend(m[u, w] for u in range(t) for w in range(u, t))
            rows.append(np.concatenate([block_a.ravel(), block_b]))
    return np.array(rows)


def parse_mlip2(path):
    """The basis of a hand-written potential, by simple token rules that fit
    the files in tests/data (comma-separated braced lists)."""
    text = Path(path).read_text()

    def field(key, kind=int):
        return kind(text.split(key + " = ")[1].split()[0])

    def lists(key):
        return [
            int(x)
            for x in text.split(key + " = ")[1]
            .split("\n")[0]
            .replace("{", " ")
            .replace("}", " ")
            .replace(",", " ")
            .split()
        ]

    s_count, b_count, f_count = (
        field("species_count"),
        field("radial_basis_size"),
        field("radial_funcs_count"),
    )
    coeffs = text.split("radial_coeffs")[1].split("alpha_moments_count")[0]
    rows = [[float(x) for x in row.split(",")] for row in coeffs.replace("}", "{").split("{")[1::2]]
    scaling = 1.0
    for part in text.split("scaling = ")[1:]:
        scaling *= float(part.split()[0])
    return dict(
        S=s_count,
        B=b_count,
        F=f_count,
        scaling=scaling,
        A=field("alpha_moments_count"),
        min=field("min_dist", float),
        max=field("max_dist", float),
        repuls="RBChebyshev_repuls" in text,
        coeffs=np.array(rows).reshape(s_count, s_count, f_count, b_count),
        basic=np.array(lists("alpha_index_basic")).reshape(-1, 4),
        times=np.array(lists("alpha_index_times")).reshape(-1, 4),
        mapping=lists("alpha_moment_mapping"),
    )


def mlip2_reference(model, species, batch):
    numbers, positions, cells, _, offsets = batch
    rows = []
    for s in range(len(offsets) - 1):
        lo, hi = offsets[s], offsets[s + 1]
        nbs = image_neighbors(positions[lo:hi], cells[s], model["max"])
        for i in range(hi - lo):
            m = np.zeros(model["A"])
            sc = species.index(numbers[lo + i])
            for a, j, vec in nbs:
                if a != i:
                    continue
                d = np.linalg.norm(vec)
                rho = max(d, model["min"]) if model["repuls"] else d
                y = (2 * rho - model["min"] - model["max"]) / (model["max"] - model["min"])
                q = chebyshev(y, model["B"]) * (rho - model["max"]) ** 2 * model["scaling"]
                f = model["coeffs"][sc, species.index(numbers[lo + j])] @ q
                for r, (mu, pa, pb, pc) in enumerate(model["basic"]):
                    m[r] += vec[0] ** pa * vec[1] ** pb * vec[2] ** pc * f[mu] / d ** (pa + pb + pc)
            for i1, j1, mult, k in model["times"]:
                m[k] += m[i1] * mult * m[j1]
            rows.append(np.concatenate([[1.0], m[model["mapping"]]]))
    return np.array(rows)


def built_in_rows(o, batch, control=None):
    return v.MtpCalculator(o).compute(*batch, control)


# ---------------------------------------------------------------------------
# construction and properties


def test_default_calculator_reads_no_file():
    c = v.MtpCalculator(v.MtpOptions())
    assert (c.official_model, c.official_mlip4) == (False, False)
    assert c.official_format == "" and c.official_radial_basis_type == ""
    assert c.official_alpha_moment_mapping == []
    assert (c.official_min_dist, c.official_max_dist) == (0.0, 0.0)
    assert (c.official_radial_basis_size, c.official_radial_funcs_count) == (0, 0)
    assert c.species == [] and c.feature_count == 0
    assert c.compute(*empty_batch()).shape == (0, 0)


def test_mlip2_properties_and_copies():
    o = options([1, 8], TWO_SPECIES)
    c = v.MtpCalculator(o)
    assert (c.official_model, c.official_mlip4, c.official_format) == (True, False, "MLIP-2")
    assert c.official_alpha_moment_mapping == [0, 1, 11, 12, 13]
    assert (c.official_min_dist, c.official_max_dist) == (0.5, 4.5)
    assert (c.official_radial_basis_size, c.official_radial_funcs_count) == (3, 2)
    assert c.official_radial_basis_type == "RBChebyshev"
    assert c.feature_count == 6
    c.official_alpha_moment_mapping.append(99)
    c.species.append(3)
    o.species = [5]
    o.potential_path = "elsewhere"
    assert c.official_alpha_moment_mapping == [0, 1, 11, 12, 13] and c.species == [1, 8]
    for name in ("official_max_dist", "feature_count", "official_format"):
        with pytest.raises(AttributeError):
            setattr(c, name, 1)
    c.close()
    assert c.closed() and c.official_format == "MLIP-2"


@pytest.mark.parametrize("arg", [None, v.NepOptions(), "x"])
def test_constructor_takes_only_mtp_options(arg):
    with pytest.raises(TypeError):
        v.MtpCalculator(arg)
    with pytest.raises(TypeError):
        v.MtpCalculator(options=v.MtpOptions())


@pytest.mark.parametrize("name", ["missing.mtp", "."])
def test_unopenable_potential(tmp_path, name):
    path = tmp_path / name  # a missing file, or a directory that cannot be read
    with pytest.raises(ValueError) as info:
        v.MtpCalculator(options([29], path))
    assert str(info.value) == MLIP2_PREFIX.format(path) + "cannot open file"


def test_path_with_nul_opens_nothing(tmp_path):
    # the part before the NUL names a readable potential, which must not be read
    path = str(TWO_SPECIES) + "\0.json"
    with pytest.raises(ValueError, match="^" + MLIP2_PREFIX.format(TWO_SPECIES)[:-4]):
        v.MtpCalculator(options([1, 8], path))


@pytest.mark.parametrize(
    "text, detail",
    [
        ("", "file is not in MTP format"),
        ("\nMTP\nversion = 1.1.0\n", "file is not in MTP format"),
        ("  MTP\nversion = 1.1.0\n", "file is not in MTP format"),
        ("MTP \nversion = 1.1.0\n", "file is not in MTP format"),
        ("MTP\nversion = 1.1\n", "only MTP version 1.1.0 is supported"),
    ],
)
def test_header_errors_surface_as_value_error(tmp_path, text, detail):
    path = tmp_path / "p.mtp"
    path.write_text(text)
    with pytest.raises(ValueError) as info:
        v.MtpCalculator(options([29], path))
    assert str(info.value) == MLIP2_PREFIX.format(path) + detail


def test_crlf_file_reads_the_same(tmp_path):
    path = tmp_path / "crlf.mtp"
    path.write_bytes(TWO_SPECIES.read_bytes().replace(b"\n", b"\r\n"))
    rng = np.random.default_rng(3)
    batch = random_structure(rng, [1, 8])
    a = v.MtpCalculator(options([1, 8], TWO_SPECIES)).compute(*batch)
    b = v.MtpCalculator(options([1, 8], path)).compute(*batch)
    np.testing.assert_array_equal(a, b)


# ---------------------------------------------------------------------------
# MLIP-4 hand-off: a JSON file goes to the MLIP-4 loader, whose errors
# (all beginning "MLIP-4") pass through unchanged.


@pytest.mark.parametrize("text", ["{}", "  \n\t[1, {}]", '\n\n{ "x": 1 }'])
def test_json_files_reach_the_mlip4_loader(tmp_path, text):
    path = tmp_path / "p.json"
    path.write_text(text)
    with pytest.raises(ValueError, match="^MLIP-4"):
        v.MtpCalculator(options([29], path))


# ---------------------------------------------------------------------------
# built-in descriptor


@pytest.mark.parametrize(
    "species, basis, funcs, rank, width",
    [
        ([1, 8], 4, 1, 2, 124),  # t = 8: 16 block-A values and 108 block-B values
        ([1, 8], 4, 1, 0, 8 + 36),  # rank 0: t sums and t(t+1)/2 products
        ([29], 2, 3, 5, 6 * 3 + 6 * 21),
        ([], 4, 1, 2, 0),
        ([1], 4, 1, -1, 4 + 0),  # unchecked options: integer division as the formula reads
        ([1], -2, 1, 2, -2 * 2 + (-2 - 4) * (-1) // 2),
    ],
)
def test_builtin_feature_count(species, basis, funcs, rank, width):
    assert (
        v.MtpCalculator(options(species, basis=basis, funcs=funcs, rank=rank)).feature_count
        == width
    )


def test_feature_count_overflow_is_an_overflow_error():
    c = v.MtpCalculator(options([1, 2, 3, 4], basis=2**31 - 1, funcs=2**31 - 1))
    with pytest.raises(OverflowError, match="MTP feature count is too large"):
        _ = c.feature_count


@pytest.mark.parametrize(
    "kw",
    [
        dict(min_dist=0.0, max_dist=5.0, basis=4, funcs=1, rank=2),
        dict(min_dist=1.1, max_dist=4.7, basis=3, funcs=3, rank=3),
        dict(min_dist=0.3, max_dist=5.2, basis=2, funcs=2, rank=5),
    ],
)
def test_builtin_matches_numpy_reading(rng, kw):
    species = [1, 8]
    batch = concat(
        [random_structure(rng, species), random_structure(rng, species, n_atoms=5, scale=4.5)]
    )
    o = options(species, **kw)
    rows = built_in_rows(o, batch)
    ref = builtin_reference(o, batch)
    assert rows.shape == ref.shape == (14, v.MtpCalculator(o).feature_count)
    np.testing.assert_allclose(rows, ref, rtol=1e-10, atol=1e-10 * np.abs(ref).max())


def test_builtin_invariances(rng):
    species = [1, 6, 8]
    o = options(species, min_dist=0.5, max_dist=4.0, basis=3, funcs=2, rank=4)
    numbers, positions, cells, pbc, offsets = random_structure(rng, species, n_atoms=10)
    base = built_in_rows(o, (numbers, positions, cells, pbc, offsets))
    scale = np.abs(base).max()
    # rotation of atoms and cell, then a rigid translation
    q = rotation(rng)
    moved = (numbers, positions @ q.T + [0.3, -1.2, 2.0], cells @ q.T, pbc, offsets)
    np.testing.assert_allclose(built_in_rows(o, moved), base, atol=1e-11 * scale)
    # atom order
    perm = rng.permutation(len(numbers))
    permuted = (numbers[perm], positions[perm], cells, pbc, offsets)
    np.testing.assert_allclose(built_in_rows(o, permuted), base[perm], atol=1e-12 * scale)
    # a 2 x 1 x 1 supercell repeats the rows
    cell = cells[0]
    super_positions = np.concatenate([positions, positions + cell[0]])
    supercell = one_structure(
        np.tile(numbers, 2), super_positions, np.array([2 * cell[0], cell[1], cell[2]])
    )
    np.testing.assert_allclose(
        built_in_rows(o, supercell), np.tile(base, (2, 1)), atol=1e-11 * scale
    )
    # the centre's own species plays no part (the cell is too big for self-images)
    cluster = one_structure([1, 8, 6], [[0, 0, 0], [1.2, 0.3, 0], [0.1, -1.4, 0.9]], np.eye(3) * 15)
    first = built_in_rows(o, cluster)
    changed = built_in_rows(o, (np.array([6, 8, 6], dtype=np.int32),) + cluster[1:])
    np.testing.assert_array_equal(changed[0], first[0])
    assert not np.array_equal(changed[2], first[2])


def two_atoms(distance, numbers=(29, 29), edge=20.0):
    return one_structure(list(numbers), [[0, 0, 0], [distance, 0, 0]], np.eye(3) * edge)


def test_builtin_distance_edges():
    o = options([29], min_dist=1.5, max_dist=4.0, basis=4, funcs=3, rank=2)
    # at exactly min_dist: x = 0, c = 1, w = (1, 0, 0), T_k = (-1)^k
    rows = built_in_rows(o, two_atoms(1.5))
    t = 12
    sums = rows[0, 0 : 2 * t : 2]
    np.testing.assert_array_equal(sums, [1, -1, 1, -1] + [0] * 8)
    np.testing.assert_array_equal(rows[0, 1 : 2 * t : 2], sums)  # traces of unit tensors
    # at exactly max_dist the cosine cutoff is 0; closer than min_dist is ignored
    np.testing.assert_array_equal(built_in_rows(o, two_atoms(4.0)), 0.0)
    np.testing.assert_array_equal(built_in_rows(o, two_atoms(1.4999)), 0.0)
    # an atom alone in a big cell has no neighbour in range
    np.testing.assert_array_equal(
        built_in_rows(o, one_structure([29], [[1, 1, 1]], np.eye(3) * 9)), 0.0
    )


def test_images_of_the_centre_count_as_neighbours():
    o = options([29], max_dist=3.0, basis=1, funcs=1, rank=0)
    rows = built_in_rows(o, one_structure([29], [[0.1, 0.2, 0.3]], np.eye(3) * 2.5))
    c = ((math.cos(math.pi * 2.5 / 3.0) + 1) * 0.5) ** 2
    np.testing.assert_allclose(rows[0], [6 * c, 36 * c * c], rtol=1e-14)


# ---------------------------------------------------------------------------
# MLIP-2 potentials


def test_mlip2_matches_numpy_reading(rng):
    species = [1, 8]
    model = parse_mlip2(TWO_SPECIES)
    assert model["scaling"] == 6.0
    batch = concat(
        [random_structure(rng, species, n_atoms=7), random_structure(rng, species, n_atoms=4)]
    )
    rows = v.MtpCalculator(options(species, TWO_SPECIES)).compute(*batch)
    ref = mlip2_reference(model, species, batch)
    assert rows.shape == (11, 6)
    np.testing.assert_array_equal(rows[:, 0], 1.0)
    np.testing.assert_allclose(rows, ref, rtol=1e-10, atol=1e-12 * np.abs(ref).max())


def test_mlip2_rotation_invariance(rng):
    species = [29]
    batch = random_structure(rng, species, n_atoms=8, scale=5.0)
    numbers, positions, cells, pbc, offsets = batch
    calc = v.MtpCalculator(options(species, COPPER))
    base = calc.compute(*batch)
    q = rotation(rng)
    rotated = calc.compute(numbers, positions @ q.T, cells @ q.T, pbc, offsets)
    np.testing.assert_allclose(rotated, base, rtol=1e-9, atol=1e-12 * np.abs(base).max())
    assert np.abs(base[:, 1:]).max() > 0


def test_mlip2_repulsive_basis_clamps_short_distances(tmp_path):
    repuls = tmp_path / "repuls.mtp"
    repuls.write_text(TWO_SPECIES.read_text().replace("= RBChebyshev", "= RBChebyshev_repuls"))
    short, at_min = two_atoms(0.3, (1, 8)), two_atoms(0.5, (1, 8))
    plain = v.MtpCalculator(options([1, 8], TWO_SPECIES))
    clamped = v.MtpCalculator(options([1, 8], repuls))
    assert clamped.official_radial_basis_type == "RBChebyshev_repuls"
    # the rank-0 outputs (radial functions) see the neighbour at min_dist
    np.testing.assert_array_equal(clamped.compute(*short)[:, :3], plain.compute(*at_min)[:, :3])
    assert not np.allclose(plain.compute(*short), plain.compute(*at_min))
    model = parse_mlip2(TWO_SPECIES)
    np.testing.assert_allclose(
        plain.compute(*short), mlip2_reference(model, [1, 8], short), rtol=1e-12
    )


def test_mlip2_neighbour_at_cutoff_contributes_zero():
    rows = v.MtpCalculator(options([1, 8], TWO_SPECIES)).compute(*two_atoms(4.5, (1, 8)))
    np.testing.assert_array_equal(rows, [[1, 0, 0, 0, 0, 0]] * 2)


def test_mlip2_species_count_must_match_even_without_atoms():
    c = v.MtpCalculator(options([1], TWO_SPECIES))
    for batch in (empty_batch(), two_atoms(1.0, (1, 1))):
        with pytest.raises(
            ValueError, match="^MLIP-2 potential species_count does not match calculator species$"
        ):
            c.compute(*batch)


def test_mlip2_mode_does_not_check_builtin_options():
    o = options([1, 8], TWO_SPECIES, min_dist=9.0, max_dist=-1.0, rank=17, threads=-3)
    rows = v.MtpCalculator(o).compute(*two_atoms(1.0, (1, 8)))
    assert rows.shape == (2, 6)


# ---------------------------------------------------------------------------
# checks in order


def bad(batch, **change):
    numbers, positions, cells, pbc, offsets = (np.array(a, copy=True) for a in batch)
    parts = dict(numbers=numbers, positions=positions, cells=cells, pbc=pbc, offsets=offsets)
    for key, fn in change.items():
        parts[key] = fn(parts[key])
    return tuple(parts[k] for k in ("numbers", "positions", "cells", "pbc", "offsets"))


def set_item(index, value):
    def fn(a):
        a[index] = value
        return a

    return fn


@pytest.mark.parametrize(
    "change, o, message",
    [
        (dict(offsets=lambda a: a[:0]), options([1, 8]), "invalid StructureBatch array shapes"),
        (
            dict(pbc=set_item((0, 2), 0)),
            options([1, 8], rank=9),
            "only fully periodic structures are supported",
        ),
        (dict(cells=lambda a: a * 0), options([1, 8], rank=9), "cell matrix is singular"),
        (
            dict(positions=set_item((1, 0), np.nan)),
            options([1, 8], rank=9),
            "positions must be finite",
        ),
        (dict(numbers=set_item(0, 0)), options([1, 8], rank=9), "atomic numbers must be positive"),
        (
            dict(numbers=set_item(0, 6)),
            options([1, 8], rank=9),
            "batch contains an atomic number outside calculator species",
        ),
        ({}, options([1, 8, 1]), "species must not contain duplicates"),
        ({}, options([1, 8], rank=6), "invalid MTP parameters"),
        ({}, options([1, 8], rank=-1), "invalid MTP parameters"),
        ({}, options([1, 8], min_dist=2.0, max_dist=2.0), "invalid MTP parameters"),
        ({}, options([1, 8], min_dist=-0.1), "invalid MTP parameters"),
        ({}, options([1, 8], max_dist=math.inf), "invalid MTP parameters"),
        ({}, options([1, 8], funcs=0), "invalid MTP parameters"),
        ({}, options([1, 8], basis=0), "invalid MTP parameters"),
        ({}, options([1, 8], threads=-1), "invalid MTP parameters"),
    ],
)
def test_builtin_checks_in_order(change, o, message):
    batch = bad(two_atoms(1.0, (1, 8)), **change)
    with pytest.raises(ValueError) as info:
        v.MtpCalculator(o).compute(*batch)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "o", [options([1, 8], rank=6), options([1, 8], funcs=0), options([1, 8], threads=-1)]
)
def test_parameter_check_runs_without_atoms(o):
    with pytest.raises(ValueError, match="^invalid MTP parameters$"):
        v.MtpCalculator(o).compute(*empty_batch())


def test_empty_species_passes_only_atomless_batches():
    c = v.MtpCalculator(options([]))
    assert c.compute(*empty_batch()).shape == (0, 0)
    with pytest.raises(
        ValueError, match="^batch contains an atomic number outside calculator species$"
    ):
        c.compute(*two_atoms(1.0))


def test_batch_rows_equal_the_structures_one_by_one(rng):
    """A batch is searched structure by structure in blocks of neighbour rows
    (a 1372-atom structure of about 60,000 entries spans two): its rows are
    those of its structures computed alone, in both fills and both formats."""
    numbers, positions, cell = helpers.fcc(3.615, 7)
    large = one_structure(numbers, positions + rng.normal(0.0, 0.05, positions.shape), cell)
    small = random_structure(rng, [29])
    structures = [small, large, empty_batch(), small]
    for o in (options([29]), options([29], threads=1), options([29], COPPER)):
        c = v.MtpCalculator(o)
        rows = c.compute(*concat(structures))
        alone = np.concatenate([c.compute(*s) for s in structures])
        assert rows.shape == (9 + 1372 + 9, c.feature_count)
        assert np.array_equal(rows, alone)
        assert np.array_equal(rows[:9], rows[-9:])


# ---------------------------------------------------------------------------
# control protocol: no reset, count per structure, per-atom test points


def test_control_counts_across_calls_without_reset():
    batch = concat([fcc(3.6, 1), fcc(3.6, 1), fcc(3.6, 1)])
    for o in (options([29]), options([29], COPPER)):
        c = v.MtpCalculator(o)
        control = v.ComputeControl()
        control.reset(-7)
        c.compute(*batch, control)
        assert control.completed() == 3 and control.total() == -7
        c.compute(*batch, control=control)
        assert control.completed() == 6 and control.total() == -7


def test_pending_cancel_stops_the_call():
    batch = concat([fcc(3.6, 1), fcc(3.6, 1)])
    for o in (options([29]), options([29], COPPER)):
        control = v.ComputeControl()
        control.cancel()
        with pytest.raises(v.CancelledError, match="^descriptor computation cancelled$"):
            v.MtpCalculator(o).compute(*batch, control)
        assert control.completed() == 0 and control.cancelled()
        # a batch without atoms returns before any test point
        assert v.MtpCalculator(o).compute(*empty_batch(), control).shape[0] == 0


def test_cancel_during_a_run_skips_then_throws():
    structures = [fcc(3.6, 3) for _ in range(200)]
    batch = concat(structures)
    c = v.MtpCalculator(options([29], rank=4, basis=6, funcs=2))
    control = v.ComputeControl()
    worker, outcome = helpers.run_in_thread(lambda: c.compute(*batch, control))
    helpers.wait_until(lambda: control.completed() > 0, worker)
    control.cancel()
    worker.join()
    assert type(outcome.get("error")) is v.CancelledError
    assert 0 < control.completed() < len(structures)


# ---------------------------------------------------------------------------
# hostile potential files: a child process with a time and memory limit must
# end with a clean ValueError naming the file.

CHILD = textwrap.dedent("""
    import sys, json
    import _velnor as v
    results = []
    for path in sys.argv[1:]:
        o = v.MtpOptions()
        o.species = [29]
        o.potential_path = path
        try:
            c = v.MtpCalculator(o)
            results.append(["ok", ""])
        except Exception as e:
            results.append([type(e).__name__, str(e)])
    print(json.dumps(results))
""")


def run_child(paths, timeout=60):
    done = run_limited(CHILD, *paths, memory=1 << 30, timeout=timeout)
    import json

    return json.loads(done.stdout)


def hostile_texts():
    base = COPPER.read_text()

    def r(a, b):
        return base.replace(a, b, 1)

    return {
        "huge_species_count": (
            r("species_count = 1", "species_count = 2147483647"),
            "unexpected radial coefficient block alpha_moments_count",
        ),
        "huge_basis_size": (
            r("radial_basis_size = 8", "radial_basis_size = 2147483647"),
            "could not read radial coefficients value",
        ),
        "huge_funcs_count": (
            r("radial_funcs_count = 4", "radial_funcs_count = 2147483647"),
            "expected opening brace for radial coefficients",
        ),
        "huge_alpha_counts": (
            r("alpha_moments_count = 28", "alpha_moments_count = 2147483647").replace(
                "alpha_index_basic_count = 22", "alpha_index_basic_count = 2147483647"
            ),
            "could not read alpha_index_basic value",
        ),
        "huge_alpha_moments": (
            r("alpha_moments_count = 28", "alpha_moments_count = 2147483647"),
            "alpha_moments_count exceeds alpha_index_basic_count plus alpha_index_times_count",
        ),
        "huge_times_count": (
            r("alpha_index_times_count = 20", "alpha_index_times_count = 2147483647"),
            "expected row closing brace for alpha_index_times",
        ),
        "huge_mapping": (
            r("alpha_scalar_moments = 10", "alpha_scalar_moments = 2147483647"),
            "could not read alpha_moment_mapping value",
        ),
        "huge_powers": (
            r("{0, 0, 0, 2}", "{0, 2147483647, 2147483647, 2147483647}"),
            "alpha_index_basic contains an out-of-range value",
        ),
        "overflowing_count": (
            r("species_count = 1", "species_count = 99999999999999999999"),
            "could not read species_count",
        ),
        "giant_token": (r("hand_written_copper", "n" * (64 << 20)), None),
        "giant_header": ("M" * (64 << 20), "file is not in MTP format"),
    }


def test_hostile_files_fail_cleanly(tmp_path):
    cases = hostile_texts()
    paths = []
    for name, (text, _) in cases.items():
        paths.append(tmp_path / (name + ".mtp"))
        paths[-1].write_text(text)
    paths.append(Path("/dev/zero"))
    results = run_child(paths)
    for (name, (_, detail)), path, (kind, message) in zip(
        cases.items(), paths[:-1], results[:-1], strict=True
    ):
        if detail is None:
            assert kind == "ok", (name, message)
        else:
            assert (kind, message) == ("ValueError", MLIP2_PREFIX.format(path) + detail), name
    assert results[-1] == [
        "ValueError",
        MLIP2_PREFIX.format("/dev/zero") + "file is not in MTP format",
    ]


def test_truncated_files_fail_cleanly(tmp_path):
    text = COPPER.read_text()
    end = text.index("species_coeffs")
    mapping_end = text.rindex("}", 0, end) + 1
    cuts = sorted(set(range(0, mapping_end, 7)) | {mapping_end - 1})
    paths = []
    for n in cuts:
        paths.append(tmp_path / f"cut{n}.mtp")
        paths[-1].write_text(text[:n])
    results = run_child(paths)
    for n, path, (kind, message) in zip(cuts, paths, results, strict=True):
        assert kind == "ValueError" and message.startswith(MLIP2_PREFIX.format(path)), (
            n,
            kind,
            message,
        )
    whole = tmp_path / "whole.mtp"
    whole.write_text(text[:mapping_end])
    assert run_child([whole]) == [["ok", ""]]
