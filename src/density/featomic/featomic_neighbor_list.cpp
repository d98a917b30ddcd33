#include "density/featomic/featomic_neighbor_list.hpp"

#include "core/errors.hpp"
#include "core/finite.hpp"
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
    NeighborGraph graph;
    build_batch_neighbor_graph(graph, batch, control, {}, cutoff);
    table.structure_offsets.assign(1, 0);
    const SelfRule self = self_pairs ? kKeepSelfImage : kSkipZeroShiftSelf;
    run_structure_loop<kDeferredProtocol>(batch.n_structures, *control, [&](std::int64_t s) {
        for (std::int64_t i = batch.offsets[s]; i < batch.offsets[s + 1]; ++i) {
            for (const NeighborEntry entry : NeighborRow(graph, i, self)) {
                const std::int32_t j = entry.atom;
                if (!full_neighbor_list && j < i) {
                    continue;
                }
                const std::size_t start = table.rows.size();
                table.rows.resize(start + kFeatomicPairValues);
                write_pair_values(&table.rows[start], i, j, entry.shift, entry.vector,
                                  entry.distance());
            }
        }
        table.structure_offsets.push_back(static_cast<std::int64_t>(table.rows.size()) /
                                          kFeatomicPairValues);
    });
}

}  // namespace velnor
