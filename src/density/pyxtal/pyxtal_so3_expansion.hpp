// SO3 power spectrum of one centre atom: the neighbour density, a Gaussian of
// exponent alpha on each neighbour in 0 < r < cutoff weighted by its atomic
// number and a cosine cutoff, expanded in the orthonormal radial basis times
// complex Y_lm; p(n, n', l) = sum_m Re(c_nlm conj(c_n'lm)), columns ordered
// n, n' <= n, l (last fastest).
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include "core/neighbor_graph.hpp"
#include "core/structure_batch.hpp"
#include "density/pyxtal/pyxtal_options.hpp"
#include "density/pyxtal/pyxtal_so3_basis.hpp"

namespace velnor {

/// Per-centre scratch, prepared for each call's options (sizes checked).
struct PyxtalSo3Workspace {
    std::vector<std::complex<double>> harmonics;     ///< (l_max + 1)^2
    std::vector<double> legendre;                    ///< (l_max + 1)^2
    std::vector<double> bessel;                      ///< B[p][l], N x (l_max + 1)
    std::vector<double> lgamma_half;                 ///< lgamma(l + 1.5), l <= l_max
    std::vector<double> radial;                      ///< R[n][l], n_max x (l_max + 1)
    std::vector<std::complex<double>> coefficients;  ///< c[n][l][m + l_max]
};

/// Columns of one row: n_max (n_max + 1) / 2 (l_max + 1) in 64-bit arithmetic,
/// negative when l_max < -1 (the array creation then refuses it).
std::int64_t pyxtal_so3_feature_count(std::int32_t n_max, std::int32_t l_max);

/// Sizes `w` for the options and fills it as a new workspace would be
/// (zeros, and the lgamma table), keeping the storage it already holds.
void prepare_pyxtal_so3_workspace(PyxtalSo3Workspace& w, const PyxtalOptions& options,
                                  const PyxtalSo3Basis& basis);

/// Writes the row of batch atom `i` (its graph row read in graph order).
void pyxtal_so3_atom_row(const StructureBatch& batch, const NeighborGraph& graph,
                         const PyxtalOptions& options, const PyxtalSo3Basis& basis,
                         PyxtalSo3Workspace& workspace, std::int64_t i, double* row);

}  // namespace velnor
