// Reader of NEP model files (versions 3, 4 and 5). Model files are outside
// input: every count is checked in 64-bit arithmetic and against the values
// actually present before anything of that size is allocated, and the counts
// that size a compute call's working arrays are bounded (types <= 118, n_max
// and basis sizes <= 255, l_max <= 8). Format errors and bounds are
// ValueError naming the item, size overflows OverflowError
// "NEP <what> is too large", an unopenable path RuntimeError
// "could not open NEP model: <path>".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "potentials/nep/nep_model.hpp"

namespace velnor {

/// Reads, validates and tabulates the model at `path`.
NepModelHandle load_nep_model(const std::string& path);

/// Whole-token base-10 int32 (optional sign); else "invalid <field>: <token>".
std::int32_t parse_nep_int(std::string_view token, std::string_view field);

/// Whole-token finite float64 ("." decimal point, independent of the locale);
/// else "invalid <field>: <token>". Out-of-range tokens fail the same way.
double parse_nep_real(std::string_view token, std::string_view field);

/// a*b in unsigned 64 bits; OverflowError "NEP <what> is too large" on overflow.
std::uint64_t checked_size_product(std::uint64_t a, std::uint64_t b, const char* what);

/// Atomic number of an element symbol H .. Pu (case-sensitive), 0 when unknown.
std::int32_t nep_atomic_number(std::string_view symbol);

}  // namespace velnor
