// SO4 bispectrum of one centre atom: the weighted sum U_tot of the Wigner U
// matrices of its neighbours (plus w_self times the identity), contracted
// with Clebsch-Gordan coefficients into Z and, for each index triplet
// (j1, j2, j), B = 2 sum Re(conj(u_j) z) over the upper half of u_j.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include "core/neighbor_graph.hpp"
#include "core/structure_batch.hpp"
#include "density/pyxtal/pyxtal_options.hpp"
#include "density/pyxtal/pyxtal_so4_triplets.hpp"

namespace velnor {

/// Largest doubled angular limit J: from J = 76 on, products of factorials
/// in the Clebsch-Gordan coefficients overflow double and coefficients become
/// inf or NaN (tested at the bound), so larger J would give NaN rows.
constexpr std::int64_t kPyxtalMaxTwoJ = 75;

/// J of the options (64-bit, so 2 l_max cannot wrap): max(twojmax, 0) for
/// kind 3, 2 l_max otherwise.
std::int64_t pyxtal_so4_twoj(const PyxtalOptions& options);

/// Columns of one row; 0 when J lies outside 0 ... kPyxtalMaxTwoJ (the
/// parameter check refuses a J above the bound before any row is written).
std::int64_t pyxtal_so4_feature_count(const PyxtalOptions& options);

/// A call's tables (triplets, their coefficients) and per-atom scratch.
struct PyxtalSo4Workspace {
    std::int32_t twoj = 0;
    std::vector<BispectrumTriplet> triplets;
    std::vector<std::int64_t> cg_offset;        ///< per triplet, into cg
    std::vector<double> cg;                     ///< CG(m1, m2), (j1+1) x (j2+1) per triplet
    std::vector<std::complex<double>> u;        ///< one neighbour
    std::vector<std::complex<double>> u_total;  ///< the centre's sum
    std::vector<std::complex<double>> z;        ///< one triplet
};

/// Builds the call's tables into `w` and sizes its scratch as a new workspace
/// would be (zeros), keeping the storage it already holds.
void prepare_pyxtal_so4_workspace(PyxtalSo4Workspace& w, const PyxtalOptions& options);

/// Writes the row of batch atom `i`.
void pyxtal_so4_atom_row(const StructureBatch& batch, const NeighborGraph& graph,
                         const PyxtalOptions& options, PyxtalSo4Workspace& workspace,
                         std::int64_t i, double* row);

}  // namespace velnor
