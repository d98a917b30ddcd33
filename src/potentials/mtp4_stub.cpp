// Placeholder until the MLIP-4 engine lands: every MLIP-4 file is refused.
#include "core/errors.hpp"
#include "potentials/native_mtp4_model.hpp"

namespace velnor {

void load_mlip4_json_potential(std::shared_ptr<NativeMtp4Model>&, const std::string&) {
    throw_invalid("MLIP-4 potentials are not supported yet");
}

void compute_mtp4_atom_row(const NativeMtp4Model&, std::int64_t, const StructureBatch&,
                           const NeighborGraph&, const SpeciesMap&, double*) {
    throw_invalid("MLIP-4 potentials are not supported yet");
}

}  // namespace velnor
