// SOAP-turbo feature layout: the compression-string normaliser, the feature
// count and the map from output features to weighted full-spectrum values.
// The full spectrum of an atom runs over radial pairs a <= a' (a over the
// species blocks in species order) and, innermost, l = 0 ... L.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "density/soap_turbo/soap_turbo_options.hpp"

namespace velnor {

/// Largest l_max and the largest alpha_max entry any basis accepts; sizes are
/// only computed inside these bounds.
inline constexpr std::int32_t kSoapTurboMaxLMax = 20;
inline constexpr std::int32_t kSoapTurboMaxAlpha = 11;

/// Lower-cases ASCII letters; "off" and "none" become the empty string.
std::string normalize_soap_turbo_compression(const std::string& compression);

/// A normalised compression string in parsed form.
struct SoapTurboCompressionCode {
    enum class Kind { full, trivial, digits };
    Kind kind = Kind::full;
    std::int32_t d = 0;  ///< radial digit of a d_e code
    std::int32_t e = 0;  ///< species digit of a d_e code
};

/// Parses a normalised string: empty, "trivial" or d_e with d, e in 0 ... 2.
std::optional<SoapTurboCompressionCode> parse_soap_turbo_compression(const std::string& normalized);

/// Number of output features. Options that the checks refuse for their sizes
/// (empty or mismatched species / alpha_max, l_max or an alpha_max entry out
/// of range, a refused compression string, a d_e code with unequal alpha_max)
/// give 0, so the output stays empty and the check's own message reaches the
/// caller. Products are checked 64-bit arithmetic.
std::int64_t soap_turbo_feature_count(const SoapTurboOptions& options);

/// Output feature k is the sum, in list order, of weight * p[index] over the
/// entries starts[k] <= e < starts[k + 1] (compressed rows).
struct SoapTurboCompressionMap {
    std::int64_t feature_count = 0;
    std::int64_t full_size = 0;          ///< N(N+1)/2 (L+1)
    std::vector<std::int64_t> starts;    ///< feature_count + 1
    std::vector<std::uint64_t> indices;  ///< full-spectrum index per entry
    std::vector<double> weights;         ///< weight per entry
};

/// Builds the map of checked options (the checks of the calculator have run).
SoapTurboCompressionMap build_soap_turbo_compression_map(const SoapTurboOptions& options);

}  // namespace velnor
