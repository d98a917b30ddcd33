/*
 * Lists the exponent triples of the monomials up to a degree; the returning overload delegates to
 * the filling one, which reserves exactly the counted size.
 */
#include "symmetry/ead/ead_terms.hpp"

namespace velnor {

std::int64_t ead_term_count(std::int32_t max_degree) {
    const std::int64_t l = max_degree;
    // The division is exact, as a product of three consecutive integers is a multiple of 6: degree
    // 3 gives 4 * 5 * 6 / 6 = 20.
    return (l + 1) * (l + 2) * (l + 3) / 6;
}

std::vector<EadTerm> build_ead_terms(std::int32_t max_degree) {
    std::vector<EadTerm> terms;
    build_ead_terms(max_degree, terms);
    return terms;
}

void build_ead_terms(std::int32_t max_degree, std::vector<EadTerm>& terms) {
    terms.clear();
    terms.reserve(static_cast<std::size_t>(ead_term_count(max_degree)));
    for (std::int32_t degree = 0; degree <= max_degree; ++degree) {
        for (std::int32_t lx = 0; lx <= degree; ++lx) {
            for (std::int32_t ly = 0; ly <= degree - lx; ++ly) {
                terms.push_back({lx, ly, degree - lx - ly, degree});
            }
        }
    }
}

}  // namespace velnor
