// Embedded-atom density (EAD): per atom, for each degree L, Gaussian width
// eta_k and centre rs_l, L! / cutoff^(2L) times the sum over the degree-L
// monomials of (sum_j Z_j f_c(r_j) exp(-eta_k (r_j - rs_l)^2) m_t(d_j))^2, a
// rotation invariant. Neighbours count only for 0 < r < cutoff; the column of
// (L, k, l) is (L E + k) R + l.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/compute_control.hpp"
#include "core/neighbor_blocks.hpp"
#include "core/structure_batch.hpp"
#include "symmetry/ead/ead_options.hpp"

namespace velnor {

/// Columns of the output, computed before any check: (max_degree + 1) E R in
/// checked 64-bit arithmetic; negative for max_degree < -1 (E, R > 0) so that
/// the array creation refuses it; 0 for a max_degree above the supported
/// bound, which the parameter check refuses before any row is written.
std::int64_t ead_row_width(const EadOptions& options);

/// Fills the zero-filled `out` (n_atoms rows of ead_row_width values). Guarded control
/// protocol (an empty handle gets a private control); parameters fail with
/// "invalid EAD parameters" or "EAD max_degree must be at most 170". Each
/// structure's neighbours are searched in blocks of about `max_entries`
/// entries; the rows are the same for every bound.
void compute_ead(const StructureBatch& batch, const EadOptions& options,
                 const ControlHandle& control, double* out,
                 std::size_t max_entries = kNeighborBlockEntries);

}  // namespace velnor
