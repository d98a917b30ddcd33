"""MtpCalculator with MLIP-4 JSON potentials: outputs against a NumPy reading
of the moment tensors, the radial bases through dimers, invariances, pruning of
is_orth bases, the frame's checks, and hostile potential files (in a child
process with time and memory limits)."""

import json
import textwrap
from pathlib import Path

import numpy as np
import pytest

import _velnor as v
from helpers import make_batch as batch_of
from helpers import run_limited

pytestmark = pytest.mark.skipif(
    not hasattr(v, "MtpCalculator"), reason="MtpCalculator is not built yet"
)

DATA = Path(__file__).resolve().parents[1] / "data" / "mlip4"
CHEB = DATA / "chebyshev_two_species.json"


def options(species, path):
    o = v.MtpOptions()
    o.species = list(species)
    o.potential_path = str(path)
    return o


def crystal():
    cell = np.array([[4.2, 0.0, 0.0], [0.3, 3.9, 0.0], [-0.2, 0.4, 4.4]])
    frac = np.array([[0.05, 0.1, 0.2], [0.4, 0.25, 0.55], [0.7, 0.8, 0.15], [0.3, 0.6, 0.85]])
    return [14, 8, 14, 8], frac @ cell, cell


# ---------------------------------------------------------------------------
# NumPy reading of the descriptor of CHEB


def chebyshev_radial(params, r, si, sj, scaling, S=2, R=2, B=4, rmin=0.5, rmax=4.0):
    x = (2 * r - (rmax + rmin)) / (rmax - rmin)
    t = np.polynomial.chebyshev.chebvander(np.atleast_1d(x), B - 1)[0]
    c = np.asarray(params[((si * S + sj) * R) * B : ((si * S + sj) * R + R) * B]).reshape(R, B)
    return scaling * (c @ t) * (r - rmax) ** 2


def reference_rows(numbers, positions, cell, model):
    params = model["pair_descriptor_pot"]["params"]
    scaling = model["pair_descriptor_pot"]["hypers"][0]
    order = model["pair_descriptor_pot"]["species_order"]
    rows = []
    shifts = np.array([(a, b, c) for a in range(-3, 4) for b in range(-3, 4) for c in range(-3, 4)])
    for i, centre in enumerate(positions):
        tensors = [[0.0, np.zeros(3), np.zeros((3, 3)), np.zeros((3, 3, 3))] for _ in range(2)]
        for j, other in enumerate(positions):
            d = other + shifts @ cell - centre
            r = np.linalg.norm(d, axis=1)
            for dv, rr in zip(d[(r > 0) & (r <= 4.0)], r[(r > 0) & (r <= 4.0)], strict=True):
                u = dv / rr
                f = chebyshev_radial(
                    params, rr, order.index(numbers[i]), order.index(numbers[j]), scaling
                )
                for mu in range(2):
                    t = tensors[mu]
                    t[0] += f[mu]
                    t[1] += f[mu] * u
                    t[2] += f[mu] * np.einsum("a,b->ab", u, u)
                    t[3] += f[mu] * np.einsum("a,b,c->abc", u, u, u)
        a, b = tensors
        rows.append(
            [
                a[0],
                b[0],
                a[1] @ a[1],
                np.sum(a[2] * a[2]),
                np.sum(a[3] * a[3]),
                a[1] @ b[1],
                a[1] @ b[2] @ a[1],
            ]
        )
    return np.array(rows)


def test_loaded_properties():
    c = v.MtpCalculator(options([14, 8], CHEB))
    assert (c.official_model, c.official_mlip4, c.official_format) == (True, True, "MLIP-4")
    assert c.official_radial_basis_type == "RadialBasisChebyshev"
    assert (c.official_min_dist, c.official_max_dist) == (0.5, 4.0)
    assert (c.official_radial_basis_size, c.official_radial_funcs_count) == (4, 2)
    assert c.official_alpha_moment_mapping == []
    assert c.feature_count == 7


def test_rows_match_numpy_moment_tensors():
    model = json.loads(CHEB.read_text())
    numbers, positions, cell = crystal()
    out = v.MtpCalculator(options([14, 8], CHEB)).compute(*batch_of([(numbers, positions, cell)]))
    assert out.shape == (4, 7)
    np.testing.assert_allclose(
        out, reference_rows(numbers, positions, cell, model), rtol=1e-10, atol=1e-12
    )


def test_wrapped_root_gives_the_same_descriptor():
    batch = batch_of([crystal()])
    a = v.MtpCalculator(options([14, 8], CHEB)).compute(*batch)
    b = v.MtpCalculator(options([14, 8], DATA / "chebyshev_two_species_wrapped.json")).compute(
        *batch
    )
    np.testing.assert_array_equal(a, b)


def test_invariances():
    c = v.MtpCalculator(options([14, 8], CHEB))
    numbers, positions, cell = crystal()
    base = c.compute(*batch_of([(numbers, positions, cell)]))
    rng = np.random.default_rng(3)
    q, _ = np.linalg.qr(rng.normal(size=(3, 3)))
    rotated = c.compute(*batch_of([(numbers, positions @ q.T, cell @ q.T)]))
    np.testing.assert_allclose(rotated, base, rtol=1e-9, atol=1e-11)
    shifted = c.compute(*batch_of([(numbers, positions + [0.7, -1.1, 2.3], cell)]))
    np.testing.assert_allclose(shifted, base, rtol=1e-9, atol=1e-11)
    perm = [2, 0, 3, 1]
    permuted = c.compute(*batch_of([(np.asarray(numbers)[perm], positions[perm], cell)]))
    np.testing.assert_allclose(permuted, base[perm], rtol=1e-12, atol=1e-13)
    super_positions = np.concatenate([positions + k * cell[0] for k in range(2)])
    supercell = c.compute(*batch_of([(numbers * 2, super_positions, cell * [[2], [1], [1]])]))
    np.testing.assert_allclose(supercell, np.concatenate([base, base]), rtol=1e-9, atol=1e-11)


def dimers(species_pair, distances, side=30.0):
    structures = []
    for r in distances:
        direction = np.array([0.48, -0.6, 0.64])
        structures.append(
            (
                list(species_pair),
                [[1.0, 2.0, 3.0], [1.0, 2.0, 3.0] + r * direction],
                np.eye(3) * side,
            )
        )
    return batch_of(structures)


def test_cinf_basis_is_orthonormal():
    c = v.MtpCalculator(options([29], DATA / "cinf_identity.json"))
    x, w = np.polynomial.legendre.leggauss(160)
    r = 2.5 * (x + 1.0)  # [0, maxdist = 5]
    q = c.compute(*dimers((29, 29), r))[::2]  # the first atom of each dimer
    gram = (q * (w * 2.5)[:, None]).T @ q / 5.0
    np.testing.assert_allclose(gram, np.eye(8), atol=1e-9)


def test_vdw_basis_values():
    c = v.MtpCalculator(options([29], DATA / "vdw_identity.json"))
    r = np.array([0.5, 1.0 * np.sqrt(1.02) * 0.999, 1.3, 2.2, 4.9, 5.0, 5.5])
    q = c.compute(*dimers((29, 29), r))[::2]
    np.testing.assert_array_equal(q[:2], [[2.5, 0, 0, 0]] * 2)
    np.testing.assert_array_equal(q[5:], 0.0)
    s = 1.0 / r[2:5] ** 2
    e = np.exp(1.0 / (s - 1.0))
    np.testing.assert_allclose(q[2:5, 0], 2.5 * (1 - np.e * e) ** 3, rtol=1e-12, atol=1e-15)
    np.testing.assert_allclose(q[2:5, 1], s**3 * e * 102.29506754983308, rtol=1e-12)
    np.testing.assert_allclose(
        q[2:5, 2], 8.872487187883284 * (s - 0.5422673965908963) * q[2:5, 1], rtol=1e-12
    )


def test_vdw_damped_defaults_and_species_cover():
    c = v.MtpCalculator(options([1, 8], DATA / "vdw_damped_identity.json"))
    r = np.array([1.1, 2.5])
    rho = -0.33528 * (1.001 + 1.452) + 2.86229
    q = c.compute(*dimers((1, 8), r))[::2]
    np.testing.assert_allclose(q[:, 0], 100 / (r**6 + rho**6), rtol=1e-13)
    np.testing.assert_allclose(q[:, 1], 100 / (r**8 + rho**8), rtol=1e-13)


def test_is_orth_drops_dependent_outputs():
    pruned = v.MtpCalculator(options([29], DATA / "orth_pruned.json"))
    full = v.MtpCalculator(options([29], DATA / "orth_unpruned.json"))
    # Outputs: rank 0, the scalar product of two vectors, the double contraction
    # of two rank-2 tensors; the scalar product is the sum of the (x, x), (y, y),
    # (z, z) components of the uncontracted pair planned before it.
    assert (full.feature_count, pruned.feature_count) == (3, 2)
    batch = batch_of(
        [([29, 29, 29], [[0, 0, 0], [1.2, 0.3, 0.1], [0.2, 1.9, 0.8]], np.eye(3) * 4.0)]
    )
    a = full.compute(*batch)
    b = pruned.compute(*batch)
    np.testing.assert_array_equal(b, a[:, [0, 2]])


def test_species_checks():
    numbers, positions, cell = crystal()
    batch = batch_of([(numbers, positions, cell)])
    for species in ([8, 14], [14, 9], [14]):
        with pytest.raises(
            ValueError, match="^MLIP-4 potential species_order does not match calculator species$"
        ):
            v.MtpCalculator(options(species, CHEB)).compute(*batch)
    foreign = batch_of([([14, 8, 14, 3], positions, cell)])
    with pytest.raises(
        ValueError, match="^batch contains an atomic number outside MLIP-4 species_order$"
    ):
        v.MtpCalculator(options([14, 8], CHEB)).compute(*foreign)


REPEATED = (ValueError, "species must not contain duplicates")
CANCELLED = (v.CancelledError, "descriptor computation cancelled")


@pytest.mark.parametrize(
    "atoms,cancelled,expected",
    [
        ([2], False, REPEATED),
        # The neighbour search of a one-structure batch tests the flag before
        # its centres, and so before the species are mapped; an empty
        # structure has no centres to test before.
        ([2], True, CANCELLED),
        ([0], True, REPEATED),
        ([2, 3], False, REPEATED),
        ([2, 0], True, CANCELLED),
        # Nor has a batch without structures.
        ([], True, REPEATED),
    ],
)
def test_repeated_species_order_fails_after_the_neighbour_search(
    tmp_path, atoms, cancelled, expected
):
    model = json.loads(CHEB.read_text())
    model["pair_descriptor_pot"]["species_order"] = [14, 14]
    path = tmp_path / "repeated.json"
    path.write_text(json.dumps(model))
    calc = v.MtpCalculator(options([14, 14], path))
    rng = np.random.default_rng(3)
    batch = batch_of([([14] * n, rng.uniform(0, 4, (n, 3)), 4.0 * np.eye(3)) for n in atoms])
    control = v.ComputeControl()
    if cancelled:
        control.cancel()
    error, message = expected
    with pytest.raises(error, match=f"^{message}$"):
        calc.compute(*batch, control)
    assert (control.cancelled(), control.completed()) == (cancelled, 0)


@pytest.mark.parametrize(
    "functions,outputs",
    [
        ([[0, 0, 2, 2, 2, 2]], None),
        # A single tensor of rank n >= 2 needs the ranks n - 2, n - 4, ... down to
        # 0 or 1 of its radial index for its z-components, of either parity.
        ([[0, 2]], None),
        ([[0, 3]], None),
        ([[1, 2], [0, 0]], None),  # rank 0 of another radial index does not do
        ([[0, 4], [0, 2]], None),  # the chain must reach rank 0
        ([[0, 2], [0, 0]], 1),
        ([[0, 3], [0, 1]], 0),
        ([[0, 4], [0, 2], [0, 0]], 1),
    ],
)
def test_missing_lower_moment_is_an_index_error(tmp_path, functions, outputs):
    model = json.loads((DATA / "orth_unpruned.json").read_text())
    model["mtp_basis"]["basis_functions"] = functions
    path = tmp_path / "p.json"
    path.write_text(json.dumps(model))
    if outputs is None:
        with pytest.raises(IndexError, match="^map::at:  key not found$"):
            v.MtpCalculator(options([29], path))
    else:
        assert v.MtpCalculator(options([29], path)).feature_count == outputs


# ---------------------------------------------------------------------------
# hostile potential files: a child process with a time and memory limit must
# end with a clean exception.

CHILD = textwrap.dedent("""
    import sys, json
    import _velnor as v
    results = []
    for path in sys.argv[1:]:
        o = v.MtpOptions()
        o.species = [29]
        o.potential_path = path
        try:
            v.MtpCalculator(o)
            results.append(["ok", ""])
        except Exception as e:
            results.append([type(e).__name__, str(e)])
    print(json.dumps(results))
""")


def valid_text(**basis):
    model = json.loads((DATA / "orth_unpruned.json").read_text())
    model["mtp_basis"].update(basis)
    return json.dumps(model)


def hostile_texts():
    base = valid_text()
    n = 2_200_000
    return {
        "deep_arrays": ("[" * 1_000_000, "invalid MLIP-4 JSON at byte 256: nesting too deep"),
        "deep_objects": ('{"a":' * 200_000, "invalid MLIP-4 JSON at byte 1280: nesting too deep"),
        "huge_number": (base.replace("4.5", "1e400", 1), "invalid number"),
        "truncated": (base[: len(base) // 2], "invalid MLIP-4 JSON at byte"),
        "giant_array": ("[" + "0," * n + "0]", "too many values"),
        "giant_params": (
            base.replace('"params": [', '"params": [' + "1," * n, 1),
            "too many values",
        ),
        "huge_rank": (
            valid_text(basis_functions=[[0, 0], [0, 40], [0, 0, 40, 40, 40, 40]]),
            "MLIP-4 basis is too large to compile",
        ),
        "huge_radial_index": (
            valid_text(basis_functions=[[2147483647, 0]]),
            "MLIP-4 MTP params is shorter than the parsed descriptor basis",
        ),
        "many_tensors": (
            valid_text(basis_functions=[[0] * (16 + 256)]),
            "MLIP-4 basis is too large to plan",
        ),
        "wide_plans": (
            valid_text(
                basis_functions=[[k % 3] * 10 + [0] * 100 for k in range(40)]
                + [[k] * 10 + [0] * 100 for k in range(3, 30)]
            ),
            "MLIP-4 basis is too large to plan",
        ),
        "nul_bytes": ('{"a\x00": 1}', "MLIP-4 JSON is missing key 'pair_descriptor_pot'"),
    }


def test_hostile_files_fail_cleanly(tmp_path):
    cases = hostile_texts()
    paths = []
    for name, (text, _) in cases.items():
        path = tmp_path / f"{name}.json"
        path.write_bytes(text.encode("latin-1") if name != "nul_bytes" else text.encode())
        paths.append(path)
    done = run_limited(CHILD, *paths, memory=1 << 30, timeout=120)
    results = json.loads(done.stdout)
    for (name, (_, message)), (kind, text) in zip(cases.items(), results, strict=True):
        assert kind == "ValueError", (name, kind, text)
        assert message in text, (name, text)


def test_oversized_file_is_refused(tmp_path):
    path = tmp_path / "big.json"
    with open(path, "wb") as f:
        f.write(b"{" + b" " * (65 << 20) + b"}")
    with pytest.raises(ValueError, match="^MLIP-4 JSON potential '.*' is too large$"):
        v.MtpCalculator(options([29], path))
