"""Every entry point copies the batch arrays whose values index memory (offsets,
numbers) and the small ones (cells, pbc) before it releases the interpreter
lock: a caller's thread that rewrites them during the call changes nothing
but which values the call saw at its start. Positions are read in place: a
rewrite may change the rows, never crash the interpreter."""
import json
import textwrap
from pathlib import Path

import pytest

from helpers import run_limited

DATA = Path(__file__).resolve().parents[1] / "data"

# Each family: the species of its two kinds of atom, then the call of the
# five batch arrays (a lambda over them, evaluated in the child).
FAMILIES = {
    "soap": ((1, 8), "v.SoapCalculator(soap).compute"),
    "soap_turbo": ((1, 8), "v.SoapTurboCalculator(turbo).compute"),
    "acsf": ((1, 8), "v.AcsfCalculator(acsf).compute"),
    "zanth_mlff": ((1, 8), "v.ZANTHMlffCalculator(zanth).compute"),
    "mtp_builtin": ((1, 8), "v.MtpCalculator(mtp([1, 8], '')).compute"),
    "mtp_mlip2": ((1, 8), f"v.MtpCalculator(mtp([1, 8], {str(DATA / 'mtp' / 'two_species.mtp')!r})).compute"),
    "mtp_mlip4": ((14, 8), f"v.MtpCalculator(mtp([14, 8], {str(DATA / 'mlip4' / 'chebyshev_two_species.json')!r})).compute"),
    "nep": ((12, 8), f"v.NepCalculator(nep({str(DATA / 'nep' / 'nep4_mgo.txt')!r})).compute"),
    "composition": ((1, 8), "lambda *b: v.compute_featomic_atomic_composition(*b, [1, 8], False)"),
    "sorted_distances": ((1, 8), "lambda *b: v.compute_featomic_sorted_distances(*b, [1, 8], 3.0, 6)"),
    "neighbor_list": ((1, 8), "lambda *b: v.compute_featomic_neighbor_list(*b, 3.0)"),
    "spherical": ((1, 8), "lambda *b: v.compute_featomic_spherical(*b, [1, 8], cutoff=3.0, max_radial=3, max_angular=2)"),
    "lode": ((1, 8), "lambda *b: v.compute_featomic_spherical(*b, [1, 8], cutoff=3.0, max_radial=3, max_angular=2, kind=4)"),
    "by_pair": ((1, 8), "lambda *b: v.compute_featomic_spherical_by_pair(*b, [1, 8], cutoff=3.0, max_radial=3, max_angular=2)"),
    "pyxtal": ((1, 8), "lambda *b: v.compute_pyxtal(*b)"),
    "pyxtal_so4": ((1, 8), "lambda *b: v.compute_pyxtal(*b, kind=3)"),
    "mbtr": ((1, 8), "lambda *b: v.compute_mbtr(*b, [1, 8])"),
    "ead": ((1, 8), "lambda *b: v.compute_ead(*b, eta=[1.0], rs=[0.0])"),
    "coulomb": ((1, 8), "lambda *b: v.compute_coulomb_matrix(*b, 12, 'eigenspectrum')"),
    "ewald": ((1, 8), "lambda *b: v.compute_matrix(*b, 12, 'sorted_l2', kind=1)"),
    "sine": ((1, 8), "lambda *b: v.compute_matrix(*b, 12, 'none', kind=2)"),
    # the single-structure graph, over views of the first structure's rows
    "neighbor_graph": ((1, 8), "lambda n, p, c, b, o: v.build_neighbor_graph(n[:6], p[:6], c[0], b[0], 3.0)"),
}

CHILD = textwrap.dedent("""
    import json, sys, threading, time
    import numpy as np
    import _velnor as v

    species, expression, mode, calls = json.loads(sys.argv[1])

    def options(record, **fields):
        for name, value in fields.items():
            setattr(record, name, value)
        return record

    rng = np.random.default_rng(5)
    soap = options(v.SoapOptions(), species=[1, 8], n_max=3, l_max=3, sigma=0.5, r_cut=3.0,
                   alphas=rng.uniform(0.3, 2.0, 12).tolist(), betas=rng.uniform(-1, 1, 36).tolist(),
                   species_weights=[1.0, 1.0], inner_average=False)
    turbo = options(v.SoapTurboOptions(), species=[1, 8], alpha_max=[3, 3], atom_sigma_r=[0.5] * 2,
                    atom_sigma_r_scaling=[0.0] * 2, atom_sigma_t=[0.5] * 2,
                    atom_sigma_t_scaling=[0.0] * 2, amplitude_scaling=[0.0] * 2,
                    central_weight=[1.0] * 2, l_max=3, rcut_hard=3.0, rcut_soft=2.5, nf=4.0)
    acsf = options(v.AcsfOptions(), species=[1, 8], r_cut=3.0, g2_params=[1.0, 0.5], n_g2=1,
                   g4_params=[0.5, 1.0, 1.0], n_g4=1)
    zanth = options(v.ZANTHMlffOptions(), species=[1, 8], r_cut=3.0)
    mtp = lambda s, path: options(v.MtpOptions(), species=s, potential_path=path, max_dist=3.0)
    nep = lambda path: options(v.NepOptions(), model_path=path)
    compute = eval(expression)

    # Two structures of six atoms; the caller's arrays, rewritten in place below.
    cells = np.array([np.diag([4.0, 4.3, 4.6]), [[4.4, 0.0, 0.0], [0.7, 4.1, 0.0], [0.3, 0.5, 4.2]]])
    frac = rng.uniform(0.0, 1.0, (12, 3))
    positions = np.concatenate([frac[:6] @ cells[0], frac[6:] @ cells[1]])
    numbers = np.array(species * 6, np.int32)
    pbc = np.ones((2, 3), np.int32)
    offsets = np.array([0, 6, 12], np.int64)
    arrays = (numbers, positions, cells, pbc, offsets)

    # One element each: wild offsets, numbers, pbc and cells, whose calls must
    # see the values of their start; or wild positions, read in place, which
    # may change the numbers but must not crash.
    edits = {
        "copied": [(offsets, 1, 10**12), (offsets, 1, -5), (offsets, 2, 10**9), (numbers, 0, -5),
                   (numbers, 7, 10**6), (pbc, (1, 2), 0), (cells, (0, 0, 0), 0.0),
                   (cells, (1, 1, 1), 1e300)],
        "in_place": [(positions, (0, 0), np.nan), (positions, (7, 1), 1e300),
                     (positions, (3, 2), -1e300), (positions, (9, 0), np.inf)],
    }[mode]

    def outcome():
        try:
            result = compute(*arrays)
        except Exception as error:
            return ("error", type(error).__name__, str(error))
        return ("rows",) + tuple(result if isinstance(result, tuple) else (result,))

    def same(a, b):
        if a[0] != b[0] or len(a) != len(b):
            return False
        if a[0] == "error":
            return a == b
        return all(x.shape == y.shape and np.array_equal(x, y, equal_nan=True)
                   for x, y in zip(a[1:], b[1:]))

    allowed = [outcome()]
    assert allowed[0][0] == "rows" and allowed[0][1].size > 0, allowed[0]
    for array, index, wild in edits:
        kept = array[index]
        array[index] = wild
        allowed.append(outcome())
        array[index] = kept

    # The writer makes each edit while holding `quiet`, and time.sleep(0) hands
    # the interpreter lock over, so calls start on wild and valid values. Every
    # other call holds `quiet`: it runs on the valid arrays from start to end.
    quiet = threading.Lock()
    stop = False
    def rewrite():
        while not stop:
            for array, index, wild in edits:
                with quiet:
                    kept = array[index]
                    array[index] = wild
                    time.sleep(0)
                    array[index] = kept
                time.sleep(0)

    sys.setswitchinterval(1e-6)
    writer = threading.Thread(target=rewrite)
    writer.start()
    seen = set()
    try:
        for call in range(calls):
            if call % 2:
                with quiet:
                    got = outcome()
                matches = [0] if same(got, allowed[0]) else []
            elif mode == "copied":
                got = outcome()
                matches = [k for k, expected in enumerate(allowed) if same(got, expected)]
            else:
                got = outcome()
                matches = [-1] if got[0] == "rows" or got[1] in ("ValueError", "RuntimeError") else []
            if not matches:
                print(json.dumps({"unexpected": repr(got)[:400], "call": call}))
                sys.exit(0)
            seen.add(matches[0])
    finally:
        stop = True
        writer.join()
    print(json.dumps({"seen": sorted(seen)}))
""")


@pytest.mark.parametrize("mode", ["copied", "in_place"])
@pytest.mark.parametrize("family", sorted(FAMILIES))
def test_rewriting_batch_arrays_during_a_call(family, mode):
    species, expression = FAMILIES[family]
    done = run_limited(CHILD, json.dumps([species, expression, mode, 300]), memory=4 << 30, timeout=240)
    result = json.loads(done.stdout.splitlines()[-1])
    assert "unexpected" not in result, result
    assert 0 in result["seen"]
