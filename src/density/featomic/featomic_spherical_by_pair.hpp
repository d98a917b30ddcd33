// Pair-resolved Featomic spherical expansion: for every neighbour-graph entry
// (self entries and images included, both directions) the contribution
// f_c(r) R_n^l(r) Y_lm(r) of that one neighbour, at feature index
// (l^2 + l + m) nr + n, with the nine pair values of the neighbour list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/compute_control.hpp"
#include "core/neighbor_blocks.hpp"
#include "core/structure_batch.hpp"
#include "density/featomic/featomic_options.hpp"
#include "density/featomic/featomic_pair_table.hpp"

namespace velnor {

/// Pair values (9 per row) and features (la^2 nr per row), row by row.
struct PairFeatureTable {
    PairTable pairs;
    std::vector<double> features;
};

/// Features per pair row: (max_angular + 1)^2 (max_radial + 1), checked.
std::int64_t featomic_pair_feature_count(const FeatomicOptions& options);

/// Fills `table`. Checks the Featomic parameters and the species, then the
/// deferred control protocol (reset, a test per structure, count per
/// structure, a final test) over the structures, each searched in blocks of
/// about `max_entries` neighbour entries (the rows do not depend on it), after
/// a counting pass that sizes the table.
void compute_featomic_spherical_by_pair(const StructureBatch& batch, const FeatomicOptions& options,
                                        const ControlHandle& control, PairFeatureTable& table,
                                        std::size_t max_entries = kNeighborBlockEntries);

}  // namespace velnor
