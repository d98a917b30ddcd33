// A compiled MLIP-4 moment tensor potential: the fields read from its JSON
// file, the planned contraction networks and the evaluation graph. Immutable
// once loaded; shared by handle.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/neighbor_graph.hpp"
#include "core/structure_batch.hpp"

namespace velnor {

struct NativeMtp4Model {
    std::int32_t species_count = 0;
    std::int32_t radial_funcs_count = 0;
    std::vector<std::int32_t> species_order;
    std::vector<double> params;
    double scaling = 1.0;
    std::string radial_class;
    std::int32_t basis_size = 0;
    double mindist = 0.0;
    double maxdist = 0.0;
    double maxdist_sq = 0.0;
    // The rest of the loaded fields, the plans and the evaluation graph
    // (with `outputs`, the node index of each output) are added by the loader.
    std::vector<std::int32_t> outputs;
};

/// Reads and compiles the MLIP-4 JSON potential at `path` into a fresh model
/// that replaces the one in the handle. Failures are invalid-argument errors
/// (the compiler can add an out-of-range error).
void load_mlip4_json_potential(std::shared_ptr<NativeMtp4Model>& model, const std::string& path);

/// One row (outputs.size() values) for batch-global atom `atom`, from its
/// neighbour entries in `graph` (built over the whole batch with cutoff
/// maxdist) and the calculator's species map.
void compute_mtp4_atom_row(const NativeMtp4Model& model, std::int64_t atom,
                           const StructureBatch& batch, const NeighborGraph& graph,
                           const SpeciesMap& species, double* row);

}  // namespace velnor
