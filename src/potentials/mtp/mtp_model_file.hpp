// Reading the potential file of an MTP calculator: MLIP-4 JSON when its first
// non-blank character is '{' or '[', MLIP-2 text otherwise.
#pragma once

#include <string>

#include "potentials/mtp/mtp_model.hpp"

namespace velnor {

/// The model of the potential file at `path`. MLIP-2 failures are
/// invalid-argument errors "invalid MLIP-2 MTP potential '<path>': <detail>";
/// MLIP-4 failures pass through from the MLIP-4 loader unchanged.
MtpModel load_mtp_model(const std::string& path);

}  // namespace velnor
