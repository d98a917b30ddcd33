/*
 * Builds a table with one row per neighbour entry in two passes over the same search. The first
 * pass only counts entries, which lets reserve_rows check and reserve the memory once; the second
 * appends pair values and features side by side, so row k of one belongs to row k of the other.
 * Both passes must use the same search, cutoff and batch for the count to match. The running row
 * counter, the table and the scratch are shared by all blocks, so blocks have to be handled one at
 * a time and in order.
 */
#include "density/featomic/featomic_spherical_by_pair.hpp"

#include <algorithm>
#include <cmath>

#include "core/checked_size.hpp"
#include "core/neighbor_blocks.hpp"
#include "core/neighbor_graph.hpp"
#include "core/neighbor_row.hpp"
#include "core/structure_loop.hpp"
#include "density/featomic/featomic_expansion.hpp"
#include "density/featomic/featomic_harmonics.hpp"
#include "density/featomic/featomic_radial_basis.hpp"
#include "density/featomic/featomic_scratch.hpp"

namespace velnor {

// For max_angular = 2 and max_radial = 3 this is 3 * 3 * 4 = 36. The sums are formed in 64 bits,
// so adding 1 to the largest 32-bit option does not wrap.
std::int64_t featomic_pair_feature_count(const FeatomicOptions& o) {
    constexpr const char* kWhat = "Featomic pair row";
    const std::int64_t la = checked_add(o.max_angular, 1, kWhat);
    return checked_mul(checked_mul(la, la, kWhat), checked_add(o.max_radial, 1, kWhat), kWhat);
}

namespace {

// The counting pass: each structure's search tests the flag before each centre
// and throws after a pass that saw it; one more test at the top of each structure.
constexpr ControlProtocol kCountingProtocol{Start::no_reset, TestPoints::per_structure, Count::none,
                                            FinalTest::none};

// Reserves the whole table once, after checking its size against memory.
void reserve_rows(PairFeatureTable& table, std::int64_t entries, std::int64_t features) {
    constexpr const char* kWhat = "Featomic pair table";
    // Checking entries times the full row width also bounds the two smaller products below, which
    // is why those are multiplied without a check.
    const std::int64_t per_row = checked_add(kFeatomicPairValues, features, kWhat);
    check_memory_budget(checked_mul(entries, per_row, kWhat), sizeof(double), kWhat);
    table.pairs.rows.reserve(static_cast<std::size_t>(entries * kFeatomicPairValues));
    table.features.reserve(static_cast<std::size_t>(entries * features));
}

}  // namespace

void compute_featomic_spherical_by_pair(const StructureBatch& batch, const FeatomicOptions& o,
                                        const ControlHandle& control, PairFeatureTable& table,
                                        std::size_t max_entries) {
    check_featomic_parameters(o);
    validate_batch_species(batch, o.species);
    start_call<kDeferredProtocol>(*control, batch.n_structures);
    // The refusals and structure-level test points of the whole batch's
    // search, then its entry count from a counting pass (rows dropped block by
    // block), so that the table is checked and reserved once, before any row.
    check_batch_neighbor_search(batch, control.get(), o.cutoff);
    const NeighborSearch search{.fill = neighbor_fill_for_threads(o.num_threads)};
    std::int64_t entries = 0;
    run_structure_loop<kCountingProtocol>(batch.n_structures, control.get(), [&](std::int64_t s) {
        for_each_neighbor_block(
            batch, s, control.get(), search, o.cutoff, nullptr,
            [&](const NeighborGraph& rows, std::int64_t, std::int64_t) {
                // Counts whole blocks by their entry lists, so the centre range is not needed.
                // Entries at zero cutoff weight are included, since they get a row too.
                entries += static_cast<std::int64_t>(rows.neighbors.size());
            },
            max_entries);
    });
    const std::int64_t nr = checked_add(o.max_radial, 1, "Featomic radial basis");
    std::vector<FeatomicRadialBasis> bases;
    for (std::int64_t l = 0; l <= o.max_angular; ++l) {
        bases.push_back(build_featomic_radial_basis(nr, static_cast<std::int32_t>(l), o.cutoff));
    }
    const std::int64_t features = featomic_pair_feature_count(o);
    reserve_rows(table, entries, features);
    // Starts with 0 and gains the running row total after each structure: structures with 4 and 6
    // entries give 0, 4, 10. Structure s therefore owns rows [offsets[s], offsets[s + 1]).
    table.pairs.structure_offsets.assign(1, 0);

    const FeatomicScratchLease kept;
    FeatomicExpansionScratch& scratch = kept->expansion;
    prepare_featomic_tables(scratch, bases, o.density_width);
    std::int64_t rows = 0;
    // Pair rows name batch-global atoms: each structure is searched in the batch's numbering.
    const auto block = [&](const NeighborGraph& graph, std::int64_t begin, std::int64_t end) {
        for (std::int64_t i = begin; i < end; ++i) {
            for (const NeighborEntry entry : NeighborRow(graph, i, kKeepSelfImage)) {
                // Never restarted between blocks or structures, so it is the index of the row
                // appended next to both vectors.
                const std::int64_t row = rows++;
                const double r = entry.distance();
                const double fc = featomic_cutoff_function(r, o.cutoff);
                const double* vector = entry.vector;
                table.pairs.rows.resize(table.pairs.rows.size() + kFeatomicPairValues);
                write_pair_values(&table.pairs.rows[row * kFeatomicPairValues], i, entry.atom,
                                  entry.shift, vector, r);
                table.features.resize(table.features.size() + features, 0.0);
                // The skip comes after both resizes: the pair keeps its pair values and a row of
                // zeros, and later rows stay aligned.
                if (fc == 0.0) {
                    continue;
                }
                // Taken only after the resize, because growing the vector could move its storage.
                double* out = &table.features[row * features];
                featomic_real_spherical_harmonics(vector, o.max_angular, scratch.harmonics,
                                                  scratch.legendre);
                // Formed once per pair from the l = 0 table and reused for every l.
                const FeatomicDistanceTerms terms = featomic_distance_terms(scratch.tables[0], r);
                for (std::int64_t l = 0; l <= o.max_angular; ++l) {
                    featomic_radial_integral(bases[l], scratch.tables[l], terms, scratch.radial,
                                             scratch.radial_scratch);
                    for (std::int64_t m = -l; m <= l; ++m) {
                        // Packs (l, m) without gaps: l = 2, m = -1 gives 4 + 2 - 1 = 5, and with
                        // nr = 4, n = 3 the feature index is 5 * 4 + 3 = 23.
                        const std::int64_t lm = l * l + l + m;
                        const double y = scratch.harmonics[lm];
                        for (std::int64_t n = 0; n < nr; ++n) {
                            // The grouping is part of the result: another order of the factors can
                            // change the last bit.
                            out[lm * nr + n] = (fc * scratch.radial[n]) * y;
                        }
                    }
                }
            }
        }
    };
    run_structure_loop<kDeferredProtocol>(batch.n_structures, *control, [&](std::int64_t s) {
        for_each_neighbor_block(batch, s, control.get(), search, o.cutoff, nullptr, block,
                                max_entries);
        table.pairs.structure_offsets.push_back(rows);
    });
}

}  // namespace velnor
