#include "potentials/nep/nep_calculator.hpp"

#include <algorithm>
#include <string>

#include "core/errors.hpp"
#include "core/neighbor_graph.hpp"
#include "core/structure_loop.hpp"
#include "potentials/nep/nep_evaluator.hpp"
#include "potentials/nep/nep_reader.hpp"

namespace velnor {

namespace {

constexpr CalculatorContract kNepContract{
    ClosedCheck::before_lock,
    {Start::no_reset, TestPoints::per_structure, Count::none, FinalTest::shared_flag}};
// The whole-batch path of the same calls: its test points are per atom only.
constexpr ControlProtocol kNepWholeBatch{Start::no_reset, TestPoints::per_atom, Count::none,
                                         FinalTest::shared_flag};

// Model type of every atom, in batch order; the first unknown element fails.
std::vector<std::int32_t> atom_types(const NepModel& model, const StructureBatch& batch) {
    std::vector<std::int32_t> types(static_cast<std::size_t>(batch.n_atoms));
    for (std::int64_t i = 0; i < batch.n_atoms; ++i) {
        const auto it = model.type_index.find(batch.numbers[i]);
        if (it == model.type_index.end()) {
            throw_invalid("structure contains an element not present in the NEP model: " +
                          std::to_string(batch.numbers[i]));
        }
        types[static_cast<std::size_t>(i)] = it->second;
    }
    return types;
}

double neighbor_cutoff(const NepModel& model) {
    return std::max(model.radial_cutoff, model.angular_cutoff);
}

// One graph per structure, built in the single appending pass. An empty
// structure gets its (empty) graph too, so that its cell is judged in batch
// order as the whole-batch builder judges it. Throws CancelledError once the
// loop has seen the flag (or sees it after the last structure).
void compute_per_structure(const NepModel& model, const StructureBatch& batch,
                           const std::vector<std::int32_t>& types, double* rows,
                           const ControlHandle& control, NepWorkspace& work) {
    const auto dim = static_cast<std::size_t>(model.descriptor_dim);
    const auto structure = [&](std::int64_t s) {
        std::int64_t local_offsets[2] = {0, 0};
        const StructureBatch view = single_structure_view(batch, s, local_offsets);
        const std::int64_t first = batch.offsets[s];
        NeighborGraph graph;
        build_batch_neighbor_graph(graph, view, control,
                                   {.fill = NeighborFill::one_pass, .store_shifts = false},
                                   neighbor_cutoff(model));
        for (std::int64_t k = 0; k < view.n_atoms; ++k) {
            compute_nep_descriptor(model, graph, types.data() + first, k,
                                   rows + static_cast<std::size_t>(first + k) * dim, work);
        }
    };
    run_structure_loop<kNepContract.protocol>(batch.n_structures, *control, structure);
}

// One graph for the whole batch; a test point before every atom. Throws
// CancelledError once a test has seen the flag, or if it is set after the last atom.
void compute_whole_batch(const NepModel& model, const StructureBatch& batch,
                         const std::vector<std::int32_t>& types, double* rows,
                         const ControlHandle& control, NeighborFill fill, NepWorkspace& work) {
    const auto dim = static_cast<std::size_t>(model.descriptor_dim);
    NeighborGraph graph;
    build_batch_neighbor_graph(graph, batch, control, {.fill = fill, .store_shifts = false},
                               neighbor_cutoff(model));
    run_atom_loop<kNepWholeBatch>(batch.n_atoms, *control, [&](std::int64_t i) {
        compute_nep_descriptor(model, graph, types.data(), i,
                               rows + static_cast<std::size_t>(i) * dim, work);
    });
}

}  // namespace

NepCalculator::NepCalculator(NepOptions options)
    : model_(load_nep_model(options.model_path)), num_threads_(options.num_threads) {
    if (num_threads_ < 0) {
        throw_invalid("NEP num_threads must be non-negative");
    }
}

void NepCalculator::compute(const StructureBatch& batch, double* rows,
                            const ControlHandle& control) const {
    run_locked(kNepContract.closed_check, "NEP calculator is closed",
               [&] { compute_locked(batch, rows, control); });
}

void NepCalculator::compute_locked(const StructureBatch& batch, double* rows,
                                   const ControlHandle& control) const {
    start_call<kNepContract.protocol>(*control, batch.n_structures);
    if (batch.n_atoms == 0) {
        return;
    }
    const NepModel& model = *model_;
    const std::vector<std::int32_t> types = atom_types(model, batch);
    // No batch check runs (pbc and positions are not judged), but the
    // per-structure views must never read outside the arrays.
    check_offsets_cover_atoms(batch);
    NepWorkspace work(model);
    if (num_threads_ == 1) {
        compute_per_structure(model, batch, types, rows, control, work);
    } else {
        compute_whole_batch(model, batch, types, rows, control,
                            neighbor_fill_for_threads(num_threads_), work);
    }
}

}  // namespace velnor
