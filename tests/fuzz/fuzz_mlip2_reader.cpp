// Fuzz target: the MLIP-2 text reader behind the MTP loader, then the alpha
// moments of a small structure with the loaded potential. Clean errors of
// the reader or the evaluator are expected; anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "core/neighbor_graph.hpp"
#include "fuzz_support.hpp"
#include "potentials/mtp/mlip2_evaluator.hpp"
#include "potentials/mtp/mtp_model_file.hpp"

namespace {

void evaluate(const velnor::Mlip2Model& model) {
    using namespace velnor;
    if (model.species_count < 1 ||
        static_cast<std::size_t>(model.species_count) > fuzz::kMaxEvaluatedSpecies ||
        !(model.max_dist <= fuzz::kMaxEvaluatedCutoff)) {
        return;
    }
    std::vector<std::int32_t> species;
    for (std::int32_t s = 0; s < model.species_count; ++s) {
        species.push_back(s + 1);
    }
    const fuzz::SmallStructure structure(species);
    const StructureBatch batch = structure.view();
    NeighborGraph graph;
    build_batch_neighbor_graph(
        graph, batch, ControlHandle(),
        {.fill = NeighborFill::one_pass, .prune_images = false, .store_shifts = true},
        model.max_dist);
    std::vector<std::int32_t> atom_species;
    for (const std::int32_t z : structure.numbers) {
        atom_species.push_back(z - 1);
    }
    Mlip2Evaluator evaluator(model);
    std::vector<double> rows(static_cast<std::size_t>(4 * evaluator.width()));
    for (std::int64_t atom = 0; atom < 4; ++atom) {
        evaluator.atom_row(atom, graph, atom_species.data(),
                           rows.data() + atom * evaluator.width());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (velnor::fuzz::looks_like_json(data, size)) {
        return -1;  // the MLIP-4 target covers these
    }
    static velnor::fuzz::MemoryFile file;
    file.assign(data, size);
    velnor::MtpModel model;
    try {
        model = velnor::load_mtp_model(file.path());
    } catch (const std::invalid_argument&) {
        return 0;
    }
    const auto* mlip2 = std::get_if<velnor::Mlip2Model>(&model);
    if (mlip2 == nullptr) {
        return 0;
    }
    try {
        evaluate(*mlip2);
    } catch (const std::invalid_argument&) {
    } catch (const std::overflow_error&) {
    }
    return 0;
}
