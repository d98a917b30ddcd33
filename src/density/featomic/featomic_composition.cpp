#include "density/featomic/featomic_composition.hpp"

#include <algorithm>

namespace velnor {

void compute_featomic_atomic_composition(const StructureBatch& batch,
                                         const std::vector<std::int32_t>& species, bool per_system,
                                         const ControlHandle& control, double* out) {
    validate_batch_species(batch, species);
    // No neighbour search guards the offsets here, so check them before any read.
    check_offsets_cover_atoms(batch);
    control->reset(batch.n_structures);
    const SpeciesMap map = build_species_map(species);
    const auto ns = static_cast<std::int64_t>(species.size());
    const std::int64_t rows = per_system ? batch.n_structures : batch.n_atoms;
    std::fill(out, out + rows * ns, 0.0);
    CancelLatch latch(control.get());
    for (std::int64_t s = 0; s < batch.n_structures; ++s) {
        if (latch.test()) {
            continue;
        }
        for (std::int64_t j = batch.offsets[s]; j < batch.offsets[s + 1]; ++j) {
            const std::int64_t column = *map.index_of(batch.numbers[j]);
            out[(per_system ? s : j) * ns + column] += 1.0;
        }
        control->count_structure();
    }
    latch.throw_if_seen();
}

}  // namespace velnor
