#include "symmetry/mbtr/mbtr_descriptor.hpp"

#include <unordered_set>

#include "core/errors.hpp"
#include "core/neighbor_graph.hpp"
#include "core/structure_loop.hpp"
#include "symmetry/mbtr/mbtr_structure.hpp"
#include "symmetry/mbtr/mbtr_weighting.hpp"

namespace velnor {

namespace {

void check_grid(const MbtrOptions& o) {
    if (o.grid_n < 2 || o.grid_max <= o.grid_min || o.grid_sigma <= 0.0) {
        throw_invalid("invalid MBTR grid");
    }
}

// The species list itself: duplicates are already refused by the batch's
// species check, a non-positive entry or an empty list (an empty batch passes
// that check) are refused here.
void check_species_list(const MbtrOptions& o) {
    if (o.species.empty()) {
        throw_invalid("species must not be empty");
    }
    std::unordered_set<std::int32_t> seen;
    seen.reserve(o.species.size());
    for (const std::int32_t z : o.species) {
        if (z < 1 || !seen.insert(z).second) {
            throw_invalid("species must contain unique positive atomic numbers");
        }
    }
}

}  // namespace

void compute_mbtr(const StructureBatch& batch, const MbtrOptions& options, const MbtrShape& shape,
                  const ControlHandle& control, double* output, std::size_t max_entries) {
    validate_structure_batch_and_numbers(batch);
    validate_batch_species(batch, options.species);
    check_grid(options);
    check_species_list(options);
    const SpeciesMap species = build_species_map(options.species);

    start_call<kGuardedProtocol>(*control, batch.n_structures);

    // The refusals and structure-level test points of the whole batch's
    // search come before any row; each structure is then searched in blocks
    // as its rows are made.
    const double cutoff = mbtr_cutoff(options);
    if (options.geometry != kMbtrAtomicNumber) {
        check_batch_neighbor_search(batch, control.get(), cutoff);
    }
    const MbtrScratchLease scratch;
    const MbtrCall call{options, shape, species, control.get(), cutoff, max_entries};
    run_structure_loop<kGuardedProtocol>(batch.n_structures, *control, [&](std::int64_t s) {
        compute_mbtr_structure(batch, s, call, *scratch, output);
    });
}

}  // namespace velnor
