#include "density/featomic/featomic_spherical_by_pair.hpp"

#include <algorithm>
#include <cmath>

#include "core/checked_size.hpp"
#include "core/neighbor_graph.hpp"
#include "core/neighbor_row.hpp"
#include "core/structure_loop.hpp"
#include "density/featomic/featomic_expansion.hpp"
#include "density/featomic/featomic_harmonics.hpp"
#include "density/featomic/featomic_radial_basis.hpp"

namespace velnor {

std::int64_t featomic_pair_feature_count(const FeatomicOptions& o) {
    constexpr const char* kWhat = "Featomic pair row";
    const std::int64_t la = checked_add(o.max_angular, 1, kWhat);
    return checked_mul(checked_mul(la, la, kWhat), checked_add(o.max_radial, 1, kWhat), kWhat);
}

namespace {

// Reserves the whole table once, after checking its size against memory.
void reserve_rows(PairFeatureTable& table, std::int64_t entries, std::int64_t features) {
    constexpr const char* kWhat = "Featomic pair table";
    const std::int64_t per_row = checked_add(kFeatomicPairValues, features, kWhat);
    check_memory_budget(checked_mul(entries, per_row, kWhat), sizeof(double), kWhat);
    table.pairs.rows.reserve(static_cast<std::size_t>(entries * kFeatomicPairValues));
    table.features.reserve(static_cast<std::size_t>(entries * features));
}

}  // namespace

void compute_featomic_spherical_by_pair(const StructureBatch& batch, const FeatomicOptions& o,
                                        const ControlHandle& control, PairFeatureTable& table) {
    check_featomic_parameters(o);
    validate_batch_species(batch, o.species);
    start_call<kDeferredProtocol>(*control, batch.n_structures);
    NeighborGraph graph;
    build_batch_neighbor_graph(graph, batch, control,
                               {.fill = neighbor_fill_for_threads(o.num_threads)}, o.cutoff);
    const std::int64_t nr = checked_add(o.max_radial, 1, "Featomic radial basis");
    std::vector<FeatomicRadialBasis> bases;
    for (std::int64_t l = 0; l <= o.max_angular; ++l) {
        bases.push_back(build_featomic_radial_basis(nr, static_cast<std::int32_t>(l), o.cutoff));
    }
    const std::int64_t features = featomic_pair_feature_count(o);
    reserve_rows(table, static_cast<std::int64_t>(graph.neighbors.size()), features);
    table.pairs.structure_offsets.assign(1, 0);

    FeatomicExpansionScratch scratch;
    prepare_featomic_tables(scratch, bases, o.density_width);
    std::int64_t rows = 0;
    run_structure_loop<kDeferredProtocol>(batch.n_structures, *control, [&](std::int64_t s) {
        for (std::int64_t i = batch.offsets[s]; i < batch.offsets[s + 1]; ++i) {
            for (const NeighborEntry entry : NeighborRow(graph, i, kKeepSelfImage)) {
                const std::int64_t row = rows++;
                const double r = entry.distance();
                const double fc = featomic_cutoff_function(r, o.cutoff);
                const double* vector = entry.vector;
                table.pairs.rows.resize(table.pairs.rows.size() + kFeatomicPairValues);
                write_pair_values(&table.pairs.rows[row * kFeatomicPairValues], i, entry.atom,
                                  entry.shift, vector, r);
                table.features.resize(table.features.size() + features, 0.0);
                if (fc == 0.0) {
                    continue;
                }
                double* out = &table.features[row * features];
                featomic_real_spherical_harmonics(vector, o.max_angular, scratch.harmonics,
                                                  scratch.legendre);
                const FeatomicDistanceTerms terms = featomic_distance_terms(scratch.tables[0], r);
                for (std::int64_t l = 0; l <= o.max_angular; ++l) {
                    featomic_radial_integral(bases[l], scratch.tables[l], terms, scratch.radial,
                                             scratch.radial_scratch);
                    for (std::int64_t m = -l; m <= l; ++m) {
                        const std::int64_t lm = l * l + l + m;
                        const double y = scratch.harmonics[lm];
                        for (std::int64_t n = 0; n < nr; ++n) {
                            out[lm * nr + n] = (fc * scratch.radial[n]) * y;
                        }
                    }
                }
            }
        }
        table.pairs.structure_offsets.push_back(rows);
    });
}

}  // namespace velnor
