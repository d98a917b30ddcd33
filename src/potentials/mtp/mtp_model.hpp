// The model of an MTP calculator, whichever its source: the built-in
// descriptor (no file), an MLIP-2 text potential or a compiled MLIP-4 JSON
// potential. Fixed when the calculator is made, then read only.
#pragma once

#include <variant>

#include "potentials/mtp/mlip2_model.hpp"
#include "potentials/mtp/mlip4_model.hpp"

namespace velnor {

/// The built-in descriptor: everything it needs is in MtpOptions.
struct BuiltinMtpModel {};

using MtpModel = std::variant<BuiltinMtpModel, Mlip2Model, Mlip4Model>;

/// The file's species count and radial basis; nullptr for the built-in.
inline const MtpPotentialBasis* potential_basis(const MtpModel& model) {
    if (const auto* mlip2 = std::get_if<Mlip2Model>(&model)) {
        return mlip2;
    }
    return std::get_if<Mlip4Model>(&model);
}

}  // namespace velnor
