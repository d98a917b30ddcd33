/*
 * Checks the batch first, then adds 1.0 to one output cell for each atom inside the structure
 * loop.
 */
#include "density/featomic/featomic_composition.hpp"

#include "core/structure_loop.hpp"

namespace velnor {

void compute_featomic_atomic_composition(const StructureBatch& batch,
                                         const std::vector<std::int32_t>& species, bool per_system,
                                         const ControlHandle& control, double* out) {
    validate_batch_species(batch, species);
    // No neighbour search guards the offsets here, so check them before any read.
    check_offsets_cover_atoms(batch);
    start_call<kDeferredProtocol>(*control, batch.n_structures);
    const SpeciesMap map = build_species_map(species);
    const auto ns = static_cast<std::int64_t>(species.size());
    run_structure_loop<kDeferredProtocol>(batch.n_structures, *control, [&](std::int64_t s) {
        for (std::int64_t j = batch.offsets[s]; j < batch.offsets[s + 1]; ++j) {
            const std::int64_t column = *map.index_of(batch.numbers[j]);
            // Adds instead of assigning, so `out` must arrive zeroed. With ns = 3, an atom of
            // column 2 in structure 1 lands in out[1 * 3 + 2] = out[5].
            out[(per_system ? s : j) * ns + column] += 1.0;
        }
    });
}

}  // namespace velnor
