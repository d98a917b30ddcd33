// Cartesian monomials x^lx y^ly z^lz of the embedded-atom density, listed by
// total degree L = 0 ... max_degree, then lx = 0 ... L, then ly = 0 ... L - lx
// (lz = L - lx - ly): (max_degree + 1)(max_degree + 2)(max_degree + 3) / 6 terms.
#pragma once

#include <cstdint>
#include <vector>

namespace velnor {

struct EadTerm {
    std::int32_t lx = 0;
    std::int32_t ly = 0;
    std::int32_t lz = 0;
    std::int32_t degree = 0;  ///< lx + ly + lz
};

/// Largest supported total degree: 170! is the largest factorial below the
/// double range, and the EAD values carry L!.
constexpr std::int32_t kMaxEadDegree = 170;

/// Number of terms up to `max_degree` (0 ... kMaxEadDegree), in 64-bit arithmetic.
std::int64_t ead_term_count(std::int32_t max_degree);

/// The term list in the order above.
std::vector<EadTerm> build_ead_terms(std::int32_t max_degree);

/// The same list into `terms`, its storage reused.
void build_ead_terms(std::int32_t max_degree, std::vector<EadTerm>& terms);

}  // namespace velnor
