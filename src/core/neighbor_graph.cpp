#include "core/neighbor_graph.hpp"

#include "core/errors.hpp"

namespace velnor {

void build_batch_neighbor_graph(NeighborGraph&, const StructureBatch&, const ControlHandle&,
                                std::int32_t, std::int32_t, std::int32_t, double) {
    throw_runtime("neighbour search is not built yet");
}

}  // namespace velnor
