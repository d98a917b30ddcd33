// Fuzz target: the MLIP-4 JSON reader and loader behind the MTP loader (parse,
// validation, radial tables, planning, pruning, compilation), then one row per
// atom of a small structure with the compiled model. Clean errors are
// expected; anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "core/neighbor_graph.hpp"
#include "core/structure_batch.hpp"
#include "fuzz_support.hpp"
#include "potentials/mtp/mlip4_evaluator.hpp"
#include "potentials/mtp/mtp_model_file.hpp"

namespace {

void evaluate(const velnor::Mlip4Model& model) {
    using namespace velnor;
    const std::vector<std::int32_t>& species = model.species_order;
    if (species.empty() || species.size() > fuzz::kMaxEvaluatedSpecies ||
        !(model.max_dist <= fuzz::kMaxEvaluatedCutoff)) {
        return;
    }
    const SpeciesMap map = build_species_map(species);
    const fuzz::SmallStructure structure(species);
    const StructureBatch batch = structure.view();
    validate_structure_batch(batch);
    NeighborGraph graph;
    build_batch_neighbor_graph(
        graph, batch, ControlHandle(),
        {.fill = NeighborFill::one_pass, .prune_images = false, .store_shifts = true},
        model.max_dist);
    std::vector<std::int32_t> atom_species;
    for (const std::int32_t z : structure.numbers) {
        atom_species.push_back(map.index_of(z).value_or(-1));
    }
    Mlip4Evaluator evaluator(model);
    std::vector<double> rows(4 * model.outputs.size());
    for (std::int64_t atom = 0; atom < 4; ++atom) {
        evaluator.atom_row(atom, graph, atom_species.data(),
                           rows.data() + atom * model.outputs.size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!velnor::fuzz::looks_like_json(data, size)) {
        return -1;  // the MLIP-2 target covers these
    }
    static velnor::fuzz::MemoryFile file;
    file.assign(data, size);
    velnor::MtpModel model;
    try {
        model = velnor::load_mtp_model(file.path());
    } catch (const std::invalid_argument&) {
        return 0;
    } catch (const std::out_of_range&) {
        return 0;  // the compiler's documented "map::at:  key not found"
    }
    const auto* mlip4 = std::get_if<velnor::Mlip4Model>(&model);
    if (mlip4 == nullptr) {
        return 0;
    }
    try {
        evaluate(*mlip4);
    } catch (const std::invalid_argument&) {
    } catch (const std::overflow_error&) {
    }
    return 0;
}
