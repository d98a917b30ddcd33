// Loader of MLIP-4 JSON potentials: reads the file, validates every field the
// descriptor uses, prepares the radial basis tables, then plans and compiles
// the basis functions. A failed check ends the load; no partial model escapes.
// Failures are invalid-argument errors; the compiler can add the out-of-range
// error "map::at:  key not found".
#pragma once

#include <string>

#include "potentials/mtp/mlip4_model.hpp"

namespace velnor {

/// The compiled model of the MLIP-4 JSON potential at `path`.
Mlip4Model load_mlip4_model(const std::string& path);

}  // namespace velnor
