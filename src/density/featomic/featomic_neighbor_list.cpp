#include "density/featomic/featomic_neighbor_list.hpp"

#include <algorithm>

#include "core/errors.hpp"
#include "core/finite.hpp"
#include "core/huge_pages.hpp"
#include "core/neighbor_blocks.hpp"
#include "core/neighbor_graph.hpp"
#include "core/neighbor_row.hpp"
#include "core/structure_loop.hpp"

namespace velnor {

void compute_featomic_neighbor_list(const StructureBatch& batch, double cutoff,
                                    bool full_neighbor_list, bool self_pairs,
                                    const ControlHandle& control, PairTable& table) {
    if (!is_positive_finite(cutoff)) {
        throw_invalid("neighbor cutoff must be finite and positive");
    }
    start_call<kDeferredProtocol>(*control, batch.n_structures);
    // The refusals and test points of the whole batch's search come first;
    // each structure is then searched in blocks as its pairs are written.
    check_batch_neighbor_search(batch, control.get(), cutoff);
    table.structure_offsets.assign(1, 0);
    const SelfRule self = self_pairs ? kKeepSelfImage : kSkipZeroShiftSelf;
    const auto pairs = [&](const NeighborGraph& rows, std::int64_t begin, std::int64_t end) {
        for (std::int64_t i = begin; i < end; ++i) {
            for (const NeighborEntry entry : NeighborRow(rows, i, self)) {
                const std::int32_t j = entry.atom;
                if (!full_neighbor_list && j < i) {
                    continue;
                }
                const std::size_t start = table.rows.size();
                reserve_for_append(table.rows, kFeatomicPairValues);
                table.rows.resize(start + kFeatomicPairValues);
                write_pair_values(&table.rows[start], i, j, entry.shift, entry.vector,
                                  entry.distance());
            }
        }
    };
    run_structure_loop<kDeferredProtocol>(batch.n_structures, *control, [&](std::int64_t s) {
        // The pairs per atom so far, projected over the batch, size the table
        // for batches of alike structures instead of copying it at every
        // doubling; a projection that outgrows the table grows it by at
        // least half, so that a drifting one copies it a few times at most.
        const std::int64_t done = batch.offsets[s];
        if (done > 0 && !table.rows.empty()) {
            const double projected = static_cast<double>(table.rows.size()) /
                                     static_cast<double>(done) * static_cast<double>(batch.n_atoms);
            const auto capacity = static_cast<double>(table.rows.capacity());
            if (projected > capacity &&
                projected < 0.5 * static_cast<double>(table.rows.max_size())) {
                reserve_advised(table.rows, static_cast<std::size_t>(std::max(
                                                projected * (17.0 / 16.0), 1.5 * capacity)));
            }
        }
        for_each_neighbor_block(batch, s, control.get(), {}, cutoff, nullptr, pairs);
        table.structure_offsets.push_back(static_cast<std::int64_t>(table.rows.size()) /
                                          kFeatomicPairValues);
    });
}

}  // namespace velnor
