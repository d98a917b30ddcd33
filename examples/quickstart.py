"""Quickstart: a small crystal, its periodic neighbour graph and a summary.

Run from the checkout: scripts/dev python3 examples/quickstart.py
"""

from pathlib import Path

import numpy as np
from ase.build import bulk
from soap_basis import decaying_basis

import _velnor

# Rock-salt NaCl, two formula units per primitive cell, repeated 2 x 2 x 2.
atoms = bulk("NaCl", "rocksalt", a=5.64).repeat((2, 2, 2))
numbers = atoms.numbers.astype(np.int32)
positions = atoms.positions
cell = atoms.cell[:]

# One periodic structure: offsets, neighbour indices, cell shifts, vectors and
# squared distances. Every row also holds the atom's own image at distance 0.
# The pbc argument is not read: the cell is periodic along all three vectors.
offsets, neighbors, shifts, vectors, d2 = _velnor.build_neighbor_graph(
    numbers, positions, cell, [1, 1, 1], 4.5
)
print(f"{len(atoms)} atoms, {len(neighbors)} neighbour entries within 4.5 A")
first = slice(offsets[0], offsets[1])
others = d2[first] > 0
print("atom 0 neighbour distances:", np.unique(np.round(np.sqrt(d2[first][others]), 4)))

# Batch form used by every descriptor: flat arrays plus per-structure offsets.
batch = dict(
    numbers=numbers,
    positions=positions,
    cells=cell[np.newaxis],
    pbc=np.ones((1, 3), np.int32),
    offsets=np.array([0, len(atoms)], np.int64),
)
control = _velnor.ComputeControl()  # progress and cancellation, shared with a computation

# MBTR: k2 distance distribution per structure, and local k3 angle rows per atom.
k2 = _velnor.compute_mbtr(**batch, species=[11, 17], normalization=2)
k3_local = _velnor.compute_mbtr(
    **batch,
    species=[11, 17],
    geometry=4,
    weighting=3,
    r_cut=4.5,
    grid_min=-1.0,
    grid_max=1.0,
    grid_sigma=0.05,
    local=True,
)
print(f"MBTR k2 rows {k2.shape}, local k3 rows {k3_local.shape}")

# SOAP-turbo: per-atom power spectra normalised to unit length, for Na and Cl;
# amplitude_scaling > 0 takes neighbours smoothly to zero at rcut_hard.
turbo = _velnor.SoapTurboOptions()
turbo.species = [11, 17]
turbo.alpha_max = [6, 6]
turbo.l_max = 4
turbo.rcut_hard, turbo.rcut_soft = 5.0, 4.5
turbo.atom_sigma_r = turbo.atom_sigma_t = [0.5, 0.5]
turbo.atom_sigma_r_scaling = turbo.atom_sigma_t_scaling = [0.0, 0.0]
turbo.amplitude_scaling = [1.0, 1.0]
turbo.central_weight = [1.0, 1.0]
turbo_rows = _velnor.SoapTurboCalculator(turbo).compute(**batch, control=control)
print(
    f"SOAP-turbo rows {turbo_rows.shape}, structures done {control.completed()}/{control.total()}"
)

# ACSF: two radial G2 terms [eta, Rs] and two angular G4 terms [eta, zeta, lambda].
acsf = _velnor.AcsfOptions()
acsf.species = [11, 17]
acsf.r_cut = 6.0
acsf.g2_params = [0.05, 0.0, 0.5, 2.5]
acsf.n_g2 = 2
acsf.g4_params = [0.005, 1.0, 1.0, 0.005, 1.0, -1.0]
acsf.n_g4 = 2
acsf_rows = _velnor.AcsfCalculator(acsf).compute(**batch)
print(f"ACSF rows {acsf_rows.shape}")

# Whole-structure matrices (padded to n_atoms_max) and the embedded-atom density.
# The eigenspectrum is ordered by |eigenvalue| and Ewald matrices have negative
# eigenvalues: sort by value for features that change smoothly. The sine matrix
# depends on the cell you pass, not only on the crystal (docs/matrices.md).
n = len(atoms)
ewald = _velnor.compute_matrix(**batch, n_atoms_max=n, permutation="eigenspectrum", kind=1)
sine = _velnor.compute_matrix(**batch, n_atoms_max=n, permutation="sorted_l2", kind=0)
ead = _velnor.compute_ead(**batch, max_degree=2, cutoff=4.5, eta=[0.5, 1.0], rs=[0.0, 2.8])
print(f"Ewald eigenspectrum {ewald.shape}, sine matrix {sine.shape}, EAD {ead.shape}")

# ZANTH-MLFF: spherical-Bessel radial and angular blocks; the basis is built at construction.
zanth = _velnor.ZANTHMlffOptions()
zanth.species = [11, 17]
zanth.r_cut = 5.0
zanth_calc = _velnor.ZANTHMlffCalculator(zanth)
zanth_rows = zanth_calc.compute(**batch)
print(f"ZANTH-MLFF radial counts {zanth_calc.radial_counts}, rows {zanth_rows.shape}")

# SOAP: a Gaussian-type radial basis given by exponents (alphas) and
# coefficients (betas) per angular degree; one inner-averaged row per structure.
# r_cut does not end these functions (it only sets the neighbour search), so the
# basis comes from decaying_basis (examples/soap_basis.py, the recipe of
# docs/soap.md): its primitives have decayed by r_cut, and the rows change
# smoothly as atoms cross the search radius (docs/soap.md, "The cutoff"; use a
# lower threshold for more radial functions or a lower l_max).
soap = _velnor.SoapOptions()
soap.species, soap.species_weights = [11, 17], [1.0, 1.0]
soap.n_max, soap.l_max, soap.r_cut, soap.sigma = 4, 4, 5.0, 0.5
soap.alphas, soap.betas = decaying_basis(soap.n_max, soap.l_max, soap.r_cut)
soap_rows = _velnor.SoapCalculator(soap).compute(**batch)
print(f"SOAP inner-averaged rows {soap_rows.shape}")

# Featomic-convention power spectrum, LODE and pair-resolved expansion.
power = _velnor.compute_featomic_spherical(
    **batch, species=[11, 17], cutoff=4.5, max_radial=4, max_angular=3, kind=3
)
lode = _velnor.compute_featomic_spherical(
    **batch, species=[11, 17], max_radial=3, max_angular=2, kind=4, k_cutoff=2.0
)
values, pair_offsets, pairs = _velnor.compute_featomic_spherical_by_pair(
    **batch, species=[11, 17], cutoff=4.5, max_radial=3, max_angular=2
)
print(f"Featomic power spectrum {power.shape}, LODE {lode.shape}, {len(pairs)} pair rows")

# PyXtal-convention SO3 power spectrum and SO4 bispectrum.
so3 = _velnor.compute_pyxtal(**batch, kind=0, n_max=3, l_max=3, cutoff=3.5, alpha=2.0)
so4 = _velnor.compute_pyxtal(**batch, kind=3, twojmax=4, diagonal=3, cutoff=3.5)
print(f"SO3 rows {so3.shape}, SO4 rows {so4.shape}")

# NEP: the descriptor of a NEP model file (here a small hand-written MgO model).
mgo = bulk("MgO", "rocksalt", a=4.21)
nep_options = _velnor.NepOptions()
nep_options.model_path = str(Path(__file__).resolve().parent.parent / "tests/data/nep/nep4_mgo.txt")
nep = _velnor.NepCalculator(nep_options)
nep_rows = nep.compute(mgo.numbers, mgo.positions, mgo.cell[:][None], [[1, 1, 1]], [0, len(mgo)])
print(f"NEP rows {nep_rows.shape} for species {nep.species}")

# MTP: the built-in moment tensor descriptor (a potential_path selects the basis of
# an MLIP-2 or MLIP-4 potential file instead).
mtp = _velnor.MtpOptions()
mtp.species = [11, 17]
mtp.max_dist = 5.0
mtp_rows = _velnor.MtpCalculator(mtp).compute(**batch)
print(f"MTP rows {mtp_rows.shape}")
