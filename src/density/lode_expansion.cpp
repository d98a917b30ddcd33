/*
 * Refuses every LODE expansion call with a runtime error, reading no argument and writing no
 * output.
 */
#include "density/lode_expansion.hpp"

#include "core/errors.hpp"

namespace velnor {

void compute_lode_expansion(const StructureBatch&, const FeatomicOptions&,
                            const std::vector<std::int32_t>&, double*, const ControlHandle&) {
    throw_runtime("LODE expansion is not available in this build");
}

}  // namespace velnor
