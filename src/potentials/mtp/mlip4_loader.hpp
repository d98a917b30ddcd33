// Loader of MLIP-4 JSON potentials: reads the file, validates every field the
// descriptor uses, prepares the radial basis tables, then plans and compiles
// the basis functions. A failed check ends the load; no partial model escapes.
// Failures are invalid-argument errors; the compiler can add the out-of-range
// error "map::at:  key not found".
#pragma once

#include <string>

#include "potentials/mtp/mlip4_model.hpp"
#include "potentials/mtp/mtp_file_reader.hpp"

namespace velnor {

/// The compiled model of the MLIP-4 JSON potential at `path`; "cannot open
/// MLIP-4 JSON potential '<path>'" when it cannot be opened or read.
Mlip4Model load_mlip4_model(const std::string& path);

/// The compiled model of the JSON text that `file` holds from its first byte
/// to its end (syntax error positions count from that byte). A file of more
/// than kMtpMaxWholeFileBytes fails with "MLIP-4 JSON potential '<path>' is
/// too large".
Mlip4Model read_mlip4_model(MtpFileReader& file, const std::string& path);

}  // namespace velnor
