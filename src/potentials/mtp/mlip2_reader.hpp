// Reader of MLIP-2 moment tensor potential text ("MTP", "version = 1.1.0"):
// two header lines, then whitespace-separated tokens. Only the descriptor
// basis is kept; species and moment coefficients after the alpha-moment
// mapping are not read. Tables grow as their rows are read, so a count in the
// file never allocates more than the bytes that follow it can fill.
#pragma once

#include <string>

#include "potentials/mtp/mlip2_model.hpp"
#include "potentials/mtp/mtp_file_reader.hpp"

namespace velnor {

/// Longest header line that is examined; "MTP" and "version = 1.1.0" are far
/// shorter, so a longer first or second line fails without being stored.
inline constexpr std::size_t kMlip2MaxHeaderLine = 64;

/// Characters kept of one token; the rest of a longer token is consumed and
/// dropped. No keyword or number comes near this length.
inline constexpr std::size_t kMlip2MaxTokenLength = 4096;

/// Largest a + b + c of a basic moment. Above it d^(a+b+c) overflows for
/// every neighbour at distance 2 or more, and the power tables would grow
/// without limit; such rows are reported as out of range.
inline constexpr std::int64_t kMlip2MaxMomentRank = 1024;

/// Throws the invalid-argument error
/// "invalid MLIP-2 MTP potential '<path>': <detail>".
[[noreturn]] void throw_mlip2_error(const std::string& path, const std::string& detail);

/// Reads MLIP-2 text from `in`, positioned at the first byte of the file,
/// into `model` (fresh, scaling 1.0). `path` only names the file in errors.
/// Numbers are read as far as their grammar goes (so "{1.0 25.0}" gives 1.0,
/// a separator '2', then 5.0); nothing after the alpha-moment mapping is
/// examined.
void read_mlip2_model(Mlip2Model& model, MtpFileReader& in, const std::string& path);

}  // namespace velnor
