"""Hashes of every family's outputs, messages and control counters on fixed inputs.

Run inside the build root, from a checkout whose module is on PYTHONPATH:

    scripts/dev python3 scripts/snapshot.py --write snapshot.json
    scripts/dev python3 scripts/snapshot.py --compare snapshot.json

A restructuring that changes no result leaves every entry the same. Each case
records the sha256 of its outputs (dtype, shape and bytes of every array, in
order), or the exception type and exact message, and the control's counters
after the call. Every family runs on a batch of several structures, on one
structure alone (a separate code path in several families), on an empty batch,
with a control cancelled before the call, and on a table of refused inputs.
"""

import argparse
import hashlib
import json
import re
import sys
from pathlib import Path

import numpy as np

import _velnor as v

DATA = Path.cwd() / "tests" / "data"
SI_O = [14, 8]
MG_O = [12, 8]


def batch_of(seed, species, n_structures=4, atoms=(4, 7)):
    """Small triclinic structures of two species."""
    rng = np.random.default_rng(seed)
    numbers, positions, cells = [], [], []
    for _ in range(n_structures):
        n = int(rng.integers(*atoms))
        cell = np.diag(rng.uniform(4.0, 4.6, 3)) + rng.uniform(-0.3, 0.3, (3, 3))
        numbers.append(np.array([species[k % 2] for k in range(n)], np.int32))
        positions.append(rng.uniform(0.0, 1.0, (n, 3)) @ cell)
        cells.append(cell)
    counts = [len(z) for z in numbers]
    offsets = np.concatenate([[0], np.cumsum(counts)]).astype(np.int64)
    return [
        np.concatenate(numbers),
        np.concatenate(positions),
        np.stack(cells),
        np.ones((n_structures, 3), np.int32),
        offsets,
    ]


def with_empty(batch):
    """The batch with an empty structure (cell 5 Å) inserted second."""
    z, r, c, p, o = batch
    cells = np.concatenate([c[:1], 5.0 * np.eye(3)[None], c[1:]])
    pbc = np.ones((len(cells), 3), np.int32)
    offsets = np.concatenate([o[:2], o[1:]])
    return [z, r, cells, pbc, offsets]


def variants(batch):
    """Named batches every family runs on."""
    z, r, c, p, o = batch
    one = [z[o[0] : o[1]], r[o[0] : o[1]], c[:1], p[:1], np.array([0, o[1]], np.int64)]
    empty = [
        np.zeros(0, np.int32),
        np.zeros((0, 3)),
        np.zeros((0, 3, 3)),
        np.zeros((0, 3), np.int32),
        np.zeros(1, np.int64),
    ]
    return {"batch": batch, "one": one, "with_empty": with_empty(batch), "empty": empty}


def refusals(batch):
    """Inputs that one check or another refuses (or, for some families, accepts)."""
    z, r, c, p, o = batch
    out = {}
    slab = p.copy()
    slab[0, 2] = 0
    out["slab_pbc"] = [z, r, c, slab, o]
    nan = r.copy()
    nan[1, 0] = np.nan
    out["nan_position"] = [z, nan, c, p, o]
    singular = c.copy()
    singular[0] = [[1.0, 0, 0], [0, 1.0, 0], [2.0, 3.0, 0]]
    out["singular_cell"] = [z, r, singular, p, o]
    bad = o.copy()
    bad[1], bad[2] = bad[2], bad[1]
    out["non_monotonic_offsets"] = [z, r, c, p, bad]
    short = o.copy()
    short[-1] -= 1
    out["offsets_short"] = [z, r, c, p, short]
    foreign = z.copy()
    foreign[0] = 1
    out["foreign_species"] = [foreign, r, c, p, o]
    zero = z.copy()
    zero[0] = 0
    out["zero_number"] = [zero, r, c, p, o]
    out["shape"] = [z, r[:, :2], c, p, o]
    return out


# ---------------------------------------------------------------- families


def soap(**changes):
    def make():
        o = v.SoapOptions()
        o.species, o.species_weights = list(SI_O), [1.0, 0.7]
        o.n_max, o.l_max, o.r_cut, o.sigma = 3, 4, 4.0, 0.5
        o.alphas = [1 / (2 * w * w) for w in np.linspace(0.5, 4.0, 3)] * (o.l_max + 1)
        o.betas = np.tile(np.eye(3).ravel(), o.l_max + 1).tolist()
        for key, value in changes.items():
            setattr(o, key, value)
        return v.SoapCalculator(o).compute

    return make


def soap_tabulated(**changes):
    def make():
        o = v.SoapOptions()
        o.species, o.species_weights = list(SI_O), [1.0, 1.0]
        o.n_max, o.l_max, o.r_cut, o.sigma = 2, 3, 4.0, 0.5
        o.radial_basis = 1
        grid = np.linspace(0.05, 3.9, 40)
        o.radial_grid = grid.tolist()
        o.radial_weights = np.full(40, grid[1] - grid[0]).tolist()
        o.radial_values = np.concatenate(
            [np.exp(-((grid - 1.0 - n) ** 2)) for n in range(2)]
        ).tolist()
        for key, value in changes.items():
            setattr(o, key, value)
        return v.SoapCalculator(o).compute

    return make


def soap_turbo(**changes):
    def make():
        o = v.SoapTurboOptions()
        o.species, o.alpha_max, o.l_max = list(SI_O), [4, 3], 4
        o.rcut_hard, o.rcut_soft = 4.0, 3.5
        o.atom_sigma_r = o.atom_sigma_t = [0.5, 0.4]
        o.atom_sigma_r_scaling = o.atom_sigma_t_scaling = [0.0, 0.1]
        o.amplitude_scaling, o.central_weight = [1.0, 1.0], [1.0, 0.5]
        for key, value in changes.items():
            setattr(o, key, value)
        return v.SoapTurboCalculator(o).compute

    return make


def acsf(**changes):
    def make():
        o = v.AcsfOptions()
        o.species, o.r_cut = list(SI_O), 4.0
        o.g2_params, o.n_g2 = [0.05, 0.0, 0.5, 2.5], 2
        o.g3_params, o.n_g3 = [1.0, 2.0], 2
        o.g4_params, o.n_g4 = [0.005, 1.0, 1.0, 0.005, 2.5, -1.0], 2
        o.g5_params, o.n_g5 = [0.01, 1.5, 1.0], 1
        for key, value in changes.items():
            setattr(o, key, value)
        return v.AcsfCalculator(o).compute

    return make


def zanth(**changes):
    def make():
        o = v.ZANTHMlffOptions()
        o.species, o.r_cut = list(SI_O), 4.0
        for key, value in changes.items():
            setattr(o, key, value)
        return v.ZANTHMlffCalculator(o).compute

    return make


def mtp(path="", species=SI_O, **changes):
    def make():
        o = v.MtpOptions()
        o.species, o.potential_path = list(species), str(path)
        if not path:
            o.max_dist = 4.0
        for key, value in changes.items():
            setattr(o, key, value)
        return v.MtpCalculator(o).compute

    return make


def nep(name, **changes):
    def make():
        o = v.NepOptions()
        o.model_path = str(DATA / "nep" / name)
        for key, value in changes.items():
            setattr(o, key, value)
        return v.NepCalculator(o).compute

    return make


def function(call):
    return lambda: call


def featomic(**options):
    return function(lambda *b, **k: v.compute_featomic_spherical(*b, list(SI_O), **options, **k))


SMALL = dict(cutoff=3.5, max_radial=3, max_angular=3)


def neighbor_graph(cutoff):
    def call(z, r, c, p, o, control=None):
        out = []
        for s in range(len(o) - 1):
            out.extend(
                v.build_neighbor_graph(z[o[s] : o[s + 1]], r[o[s] : o[s + 1]], c[s], p[s], cutoff)
            )
        return tuple(out)

    return function(call)


# name: (species of the batch, maker of a compute callable)
FAMILIES = {
    "neighbor_graph": (SI_O, neighbor_graph(3.5)),
    "coulomb_sorted": (
        SI_O,
        function(lambda *b, **k: v.compute_coulomb_matrix(*b, 8, "sorted_l2", **k)),
    ),
    "coulomb_eigen": (
        SI_O,
        function(
            lambda *b, **k: v.compute_coulomb_matrix(*b, 8, "eigenspectrum", exponent=1.0, **k)
        ),
    ),
    "coulomb_none": (SI_O, function(lambda *b, **k: v.compute_coulomb_matrix(*b, 8, "none", **k))),
    "sine": (
        SI_O,
        function(
            lambda *b, **k: v.compute_matrix(*b, n_atoms_max=8, permutation="none", kind=0, **k)
        ),
    ),
    "sine_eigen": (
        SI_O,
        function(
            lambda *b, **k: v.compute_matrix(
                *b, n_atoms_max=8, permutation="eigenspectrum", kind=0, **k
            )
        ),
    ),
    "ewald": (
        SI_O,
        function(
            lambda *b, **k: v.compute_matrix(
                *b, n_atoms_max=8, permutation="eigenspectrum", kind=1, **k
            )
        ),
    ),
    "ewald_cuts": (
        SI_O,
        function(
            lambda *b, **k: v.compute_matrix(
                *b, n_atoms_max=8, permutation="sorted_l2", kind=1, r_cut=6.0, g_cut=4.0, a=0.7, **k
            )
        ),
    ),
    "mbtr_k1": (
        SI_O,
        function(
            lambda *b, **k: v.compute_mbtr(
                *b,
                species=list(SI_O),
                geometry=1,
                weighting=1,
                normalization=1,
                grid_min=0.0,
                grid_max=20.0,
                **k,
            )
        ),
    ),
    "mbtr_k2": (
        SI_O,
        function(
            lambda *b, **k: v.compute_mbtr(
                *b, species=list(SI_O), geometry=2, weighting=2, normalization=2, **k
            )
        ),
    ),
    "mbtr_k3": (
        SI_O,
        function(
            lambda *b, **k: v.compute_mbtr(
                *b,
                species=list(SI_O),
                geometry=3,
                weighting=3,
                r_cut=3.5,
                grid_min=0.0,
                grid_max=180.0,
                grid_sigma=2.0,
                **k,
            )
        ),
    ),
    "mbtr_local_k3": (
        SI_O,
        function(
            lambda *b, **k: v.compute_mbtr(
                *b,
                species=list(SI_O),
                geometry=4,
                weighting=3,
                r_cut=3.5,
                grid_min=-1.0,
                grid_max=1.0,
                grid_sigma=0.05,
                local=True,
                **k,
            )
        ),
    ),
    "mbtr_local_k2": (
        SI_O,
        function(
            lambda *b, **k: v.compute_mbtr(
                *b, species=list(SI_O), geometry=2, weighting=2, local=True, **k
            )
        ),
    ),
    "ead": (
        SI_O,
        function(
            lambda *b, **k: v.compute_ead(
                *b, max_degree=2, cutoff=4.0, eta=[0.5, 1.0], rs=[0.0, 2.5], **k
            )
        ),
    ),
    "ead_3": (
        SI_O,
        function(
            lambda *b, **k: v.compute_ead(*b, max_degree=3, cutoff=3.0, eta=[0.8], rs=[1.0], **k)
        ),
    ),
    "pyxtal_so3": (
        SI_O,
        function(
            lambda *b, **k: v.compute_pyxtal(
                *b, kind=0, n_max=3, l_max=6, cutoff=3.5, alpha=2.0, **k
            )
        ),
    ),
    "pyxtal_so3_w": (
        SI_O,
        function(
            lambda *b, **k: v.compute_pyxtal(
                *b, kind=1, n_max=2, l_max=3, cutoff=3.5, alpha=1.5, weight_on=True, **k
            )
        ),
    ),
    "pyxtal_2": (
        SI_O,
        function(lambda *b, **k: v.compute_pyxtal(*b, kind=2, n_max=3, l_max=3, cutoff=3.5, **k)),
    ),
    "pyxtal_so4": (
        SI_O,
        function(
            lambda *b, **k: v.compute_pyxtal(*b, kind=3, twojmax=4, diagonal=3, cutoff=3.5, **k)
        ),
    ),
    "pyxtal_so4_u": (
        SI_O,
        function(
            lambda *b, **k: v.compute_pyxtal(
                *b, kind=3, twojmax=3, diagonal=0, cutoff=3.5, normalize_u=True, **k
            )
        ),
    ),
    "composition": (
        SI_O,
        function(
            lambda *b, **k: v.compute_featomic_atomic_composition(
                *b, list(SI_O), per_system=False, **k
            )
        ),
    ),
    "composition_system": (
        SI_O,
        function(lambda *b, **k: v.compute_featomic_atomic_composition(*b, list(SI_O), **k)),
    ),
    "sorted_distances": (
        SI_O,
        function(lambda *b, **k: v.compute_featomic_sorted_distances(*b, list(SI_O), 3.5, 4, **k)),
    ),
    "sorted_distances_1": (
        SI_O,
        function(
            lambda *b, **k: v.compute_featomic_sorted_distances(
                *b, list(SI_O), 3.5, 6, separate_neighbor_types=False, num_threads=1, **k
            )
        ),
    ),
    "neighbor_list": (
        SI_O,
        function(lambda *b, **k: v.compute_featomic_neighbor_list(*b, 3.5, True, True, **k)),
    ),
    "neighbor_list_half": (
        SI_O,
        function(lambda *b, **k: v.compute_featomic_neighbor_list(*b, 4.5, False, False, **k)),
    ),
    "featomic_expansion": (SI_O, featomic(**SMALL)),
    "featomic_expansion_t1": (SI_O, featomic(**SMALL, num_threads=1)),
    "featomic_kind1": (SI_O, featomic(**SMALL, kind=1)),
    "featomic_radial_spectrum": (SI_O, featomic(**SMALL, kind=2)),
    "featomic_power": (SI_O, featomic(**SMALL, kind=3)),
    "featomic_power_r": (SI_O, featomic(**SMALL, kind=3, radial_radius=2.0)),
    "lode": (SI_O, featomic(max_radial=3, max_angular=2, kind=4, k_cutoff=2.0)),
    "lode_exp3": (SI_O, featomic(max_radial=2, max_angular=3, kind=4, k_cutoff=2.5, exponent=3)),
    "featomic_by_pair": (
        SI_O,
        function(
            lambda *b, **k: v.compute_featomic_spherical_by_pair(
                *b, list(SI_O), cutoff=3.5, max_radial=3, max_angular=2, **k
            )
        ),
    ),
    "soap": (SI_O, soap()),
    "soap_per_atom": (SI_O, soap(inner_average=False)),
    "soap_outer": (SI_O, soap(inner_average=False, outer_average=True)),
    "soap_c1": (SI_O, soap(compression=1, inner_average=False)),
    "soap_c2": (SI_O, soap(compression=2)),
    "soap_c3": (SI_O, soap(compression=3, inner_average=False)),
    "soap_w1": (
        SI_O,
        soap(
            weighting_function=1,
            weighting_has_function=True,
            weighting_r0=2.0,
            weighting_c=1.0,
            weighting_d=1.0,
            weighting_m=2.0,
            inner_average=False,
        ),
    ),
    "soap_w2": (
        SI_O,
        soap(
            weighting_function=2,
            weighting_has_function=True,
            weighting_r0=2.0,
            weighting_c=1.0,
            weighting_d=1.0,
            weighting_m=2.0,
            weighting_has_w0=True,
            weighting_w0=0.5,
            inner_average=False,
        ),
    ),
    "soap_t1": (SI_O, soap(num_threads=1, inner_average=False)),
    "soap_tab": (SI_O, soap_tabulated(inner_average=False)),
    "soap_turbo": (SI_O, soap_turbo()),
    "soap_turbo_c": (SI_O, soap_turbo(alpha_max=[3, 3], compression="1_1")),
    "soap_turbo_b": (SI_O, soap_turbo(basis=1, radial_enhancement=1)),
    "soap_turbo_t1": (SI_O, soap_turbo(alpha_max=[3, 3], num_threads=1, compression="2_1")),
    "acsf": (SI_O, acsf()),
    "acsf_t1": (SI_O, acsf(num_threads=1)),
    "zanth_mlff": (SI_O, zanth()),
    "zanth_mlff_sv": (
        SI_O,
        zanth(
            super_vector=True,
            cutoff_function=1,
            l_max=3,
            n_radial=4,
            normalize_radial=True,
            normalize_angular=True,
            exclude_self_interaction=True,
        ),
    ),
    "mtp": (SI_O, mtp()),
    "mtp_rank": (SI_O, mtp(max_rank=3, radial_basis_size=6, radial_funcs_count=3, min_dist=0.5)),
    "mtp_mlip2": (SI_O, mtp(DATA / "mtp" / "two_species.mtp")),
    "mtp_mlip2_cu": ([29, 29], mtp(DATA / "mtp" / "copper.mtp", [29])),
}


def _mlip4_species(path):
    found = re.search(r'"species_order"\s*:\s*\[([^\]]*)\]', path.read_text())
    species = [int(x) for x in found.group(1).split(",")]
    return species if len(species) > 1 else species * 2


for _path in sorted((DATA / "mlip4").glob("*.json")):
    _species = _mlip4_species(_path)
    FAMILIES["mtp_mlip4_" + _path.stem] = (
        _species,
        mtp(_path, sorted(set(_species), key=_species.index)),
    )
FAMILIES.update(
    {
        "nep4": (MG_O, nep("nep4_mgo.txt")),
        "nep4_t1": (MG_O, nep("nep4_mgo.txt", num_threads=1)),
        "nep4_t2": (MG_O, nep("nep4_mgo.txt", num_threads=2)),
        "nep3": ([29, 29], nep("nep3_cu.txt")),
        "nep5": ([29, 47], nep("nep5_cuag.txt")),
        "nep5_t2": ([29, 47], nep("nep5_cuag.txt", num_threads=2)),
    }
)


# ---------------------------------------------------------------- hashing


def portable(text):
    """The text with the checkout's path replaced, so that worktrees compare."""
    return text.replace(str(Path.cwd()), "<checkout>")


def digest(value):
    h = hashlib.sha256()

    def feed(x):
        if isinstance(x, np.ndarray):
            h.update(f"{x.dtype.str}{x.shape}".encode())
            h.update(np.ascontiguousarray(x).tobytes())
        elif isinstance(x, (tuple, list)):
            h.update(f"seq{len(x)}".encode())
            for item in x:
                feed(item)
        else:
            h.update(portable(repr(x)).encode())

    feed(value)
    return h.hexdigest()[:24]


def outcome(call, *args, **kwargs):
    try:
        return digest(call(*args, **kwargs))
    except Exception as error:  # noqa: BLE001 - the outcome is the record
        return portable(f"{type(error).__name__}: {error}")


def counters(control):
    return [control.cancelled(), control.completed(), control.total()]


def family_cases(name, species, make):
    cases = {}
    try:
        compute = make()
    except Exception as error:  # noqa: BLE001
        return {"make": f"{type(error).__name__}: {error}"}
    batch = batch_of(7, species)
    owner = getattr(compute, "__self__", None)
    if owner is not None:
        for attr in sorted(a for a in dir(owner) if not a.startswith("_")):
            value = getattr(owner, attr)
            if not callable(value):
                cases["property." + attr] = digest(value)
    for label, b in variants(batch).items():
        control = v.ComputeControl()
        control.reset(99)
        cases[label] = outcome(compute, *b, control=control)
        cases[label + ".control"] = counters(control)
    for label, b in refusals(batch).items():
        control = v.ComputeControl()
        control.reset(5)
        cases["refuse." + label] = outcome(compute, *b, control=control)
        cases["refuse." + label + ".control"] = counters(control)
    control = v.ComputeControl()
    control.reset(7)
    control.cancel()
    cases["precancelled"] = outcome(compute, *batch, control=control)
    cases["precancelled.control"] = counters(control)
    control = v.ComputeControl()
    control.cancel()
    cases["precancelled_empty"] = outcome(compute, *variants(batch)["empty"], control=control)
    cases["precancelled_empty.control"] = counters(control)
    cases["no_control"] = outcome(compute, *batch)
    return cases


def snapshot():
    return {name: family_cases(name, species, make) for name, (species, make) in FAMILIES.items()}


def main():
    parser = argparse.ArgumentParser()
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("--write", type=Path)
    group.add_argument("--compare", type=Path)
    group.add_argument("--print", action="store_true")
    args = parser.parse_args()
    now = snapshot()
    if args.write:
        args.write.write_text(json.dumps(now, indent=1, sort_keys=True) + "\n")
        print(f"snapshot: {sum(map(len, now.values()))} cases of {len(now)} families written")
        return 0
    if args.print:
        json.dump(now, sys.stdout, indent=1, sort_keys=True)
        return 0
    saved = json.loads(args.compare.read_text())
    differ = []
    for family in sorted(set(saved) | set(now)):
        old, new = saved.get(family, {}), now.get(family, {})
        for case in sorted(set(old) | set(new)):
            if old.get(case) != new.get(case):
                differ.append(f"{family}.{case}: {old.get(case)!r} -> {new.get(case)!r}")
    for line in differ:
        print(line)
    print(f"snapshot: {len(differ)} of {sum(map(len, now.values()))} cases differ")
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
