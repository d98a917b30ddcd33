#include "potentials/nep/nep_calculator.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/neighbor_blocks.hpp"
#include "core/neighbor_graph.hpp"
#include "core/neighbor_scratch.hpp"
#include "core/structure_loop.hpp"
#include "core/structure_search.hpp"
#include "potentials/nep/nep_evaluator.hpp"
#include "potentials/nep/nep_reader.hpp"
#include "potentials/nep/nep_scratch.hpp"

namespace velnor {

namespace {

constexpr CalculatorContract kNepContract{
    ClosedCheck::before_lock,
    {Start::no_reset, TestPoints::per_structure, Count::none, FinalTest::shared_flag}};
// The whole-batch path of the same calls: its test points are per atom only.
constexpr ControlProtocol kNepWholeBatch{Start::no_reset, TestPoints::per_atom, Count::none,
                                         FinalTest::shared_flag};

// Model type of every atom, in batch order, into `types`; the first unknown
// element fails.
void atom_types(const NepModel& model, const StructureBatch& batch,
                std::vector<std::int32_t>& types) {
    types.resize(static_cast<std::size_t>(batch.n_atoms));
    for (std::int64_t i = 0; i < batch.n_atoms; ++i) {
        const auto it = model.type_index.find(batch.numbers[i]);
        if (it == model.type_index.end()) {
            throw_invalid("structure contains an element not present in the NEP model: " +
                          std::to_string(batch.numbers[i]));
        }
        types[static_cast<std::size_t>(i)] = it->second;
    }
}

double neighbor_cutoff(const NepModel& model) {
    return std::max(model.radial_cutoff, model.angular_cutoff);
}

// One search per structure, in the single appending pass, each in blocks of
// consecutive centres (rows local to the structure) evaluated while they are
// in cache. A structure's checks are those of a one-structure search, in its
// order; an empty structure is searched too, so that its cell is judged in
// batch order. Throws CancelledError once the loop or a search has seen the
// flag (or the loop sees it after the last structure).
void compute_per_structure(const NepModel& model, const StructureBatch& batch,
                           const std::int32_t* types, double* rows, const ControlHandle& control,
                           std::size_t block_entries, NepWorkspace& work) {
    const auto dim = static_cast<std::size_t>(model.descriptor_dim);
    const double cutoff = neighbor_cutoff(model);
    const NeighborSearch search{.fill = NeighborFill::one_pass, .store_shifts = false};
    const auto structure = [&](std::int64_t s) {
        std::int64_t local_offsets[2] = {0, 0};
        const StructureBatch view = single_structure_view(batch, s, local_offsets);
        const std::int64_t first = batch.offsets[s];
        check_neighbor_search_arguments(view, cutoff);
        for_each_neighbor_block(
            view, 0, control.get(), search, cutoff, nullptr,
            [&](const NeighborGraph& graph, std::int64_t begin, std::int64_t end) {
                for (std::int64_t k = begin; k < end; ++k) {
                    compute_nep_descriptor(model, graph, types + first, k,
                                           rows + static_cast<std::size_t>(first + k) * dim, work);
                }
            },
            block_entries);
    };
    run_structure_loop<kNepContract.protocol>(batch.n_structures, *control, structure);
}

// The neighbour rows of a batch's atoms in batch order, structure by structure
// and block by block in the calling thread's kept scratch: a block is searched
// when its first atom is asked for, so that the whole-batch path keeps its one
// atom loop. Indices are batch-global. Structures without atoms are passed
// over (their cells were judged before the loop).
class BatchRows {
public:
    BatchRows(const StructureBatch& batch, const ComputeControl* control, NeighborSearch search,
              double cutoff, std::size_t block_entries)
        : batch_(batch),
          control_(control),
          search_(search),
          cutoff_(cutoff),
          block_entries_(block_entries) {}

    /// The rows that hold atom i's; atoms are asked for in order, none skipped.
    const NeighborGraph& rows_of(std::int64_t i) {
        if (i >= block_end_) {
            next_block(i);
        }
        return scratch_->rows;
    }

private:
    void next_block(std::int64_t i) {
        if (!structure_ || i >= structure_->first() + structure_->count()) {
            while (batch_.offsets[s_ + 1] <= i) {
                ++s_;
            }
            structure_.emplace(*scratch_, batch_, s_, search_, cutoff_);
        }
        const std::int64_t first = structure_->first();
        block_end_ = first + structure_->build_rows(scratch_->rows, i - first, structure_->count(),
                                                    block_entries_, control_);
    }

    const NeighborScratchLease scratch_;
    const StructureBatch& batch_;
    const ComputeControl* control_;
    NeighborSearch search_;
    double cutoff_;
    std::size_t block_entries_;
    std::optional<StructureSearch> structure_;
    std::int64_t s_ = 0;          ///< structure being searched
    std::int64_t block_end_ = 0;  ///< batch index after the block's last centre
};

// The refusals and structure-level test points of one whole-batch search,
// then a test point before every atom, each block of rows searched on the way.
// Throws CancelledError once a test or a search has seen the flag, or if it is
// set after the last atom.
void compute_whole_batch(const NepModel& model, const StructureBatch& batch,
                         const std::int32_t* types, double* rows, const ControlHandle& control,
                         NeighborFill fill, std::size_t block_entries, NepWorkspace& work) {
    const auto dim = static_cast<std::size_t>(model.descriptor_dim);
    const double cutoff = neighbor_cutoff(model);
    check_batch_neighbor_search(batch, control.get(), cutoff);
    BatchRows graph(batch, control.get(), {.fill = fill, .store_shifts = false}, cutoff,
                    block_entries);
    run_atom_loop<kNepWholeBatch>(batch.n_atoms, *control, [&](std::int64_t i) {
        compute_nep_descriptor(model, graph.rows_of(i), types, i,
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

void NepCalculator::compute(const StructureBatch& batch, double* rows, const ControlHandle& control,
                            std::size_t block_entries) const {
    run_locked(kNepContract.closed_check, "NEP calculator is closed",
               [&] { compute_locked(batch, rows, control, block_entries); });
}

void NepCalculator::compute_locked(const StructureBatch& batch, double* rows,
                                   const ControlHandle& control, std::size_t block_entries) const {
    start_call<kNepContract.protocol>(*control, batch.n_structures);
    if (batch.n_atoms == 0) {
        return;
    }
    const NepModel& model = *model_;
    const NepScratchLease scratch;
    atom_types(model, batch, scratch->types);
    const std::int32_t* types = scratch->types.data();
    // No batch check runs (pbc and positions are not judged), but the
    // per-structure views must never read outside the arrays.
    check_offsets_cover_atoms(batch);
    NepWorkspace work(model);
    if (num_threads_ == 1) {
        compute_per_structure(model, batch, types, rows, control, block_entries, work);
    } else {
        compute_whole_batch(model, batch, types, rows, control,
                            neighbor_fill_for_threads(num_threads_), block_entries, work);
    }
}

}  // namespace velnor
