/*
 * Splits the G4 triples into distinct etas and distinct (zeta, lambda) pairs, so that an
 * exponential or power shared by several terms can be evaluated once per neighbour pair.
 */
#include "symmetry/acsf/acsf_g4_tables.hpp"

#include <cstddef>

namespace velnor {

namespace {

template <class T>
std::uint64_t find_or_append(std::vector<T>& values, const T& value) {
    for (std::size_t u = 0; u < values.size(); ++u) {
        if (values[u] == value) {
            return u;
        }
    }
    values.push_back(value);
    return values.size() - 1;
}

}  // namespace

AcsfG4Tables build_acsf_g4_tables(const std::vector<double>& g4_params, std::int64_t n_g4) {
    AcsfG4Tables tables;
    const auto count = static_cast<std::size_t>(n_g4);
    tables.eta_index.reserve(count);
    tables.zeta_lambda_index.reserve(count);
    // Triples (0.1, 1, -1) and (0.1, 1, 1) give one eta with eta_index {0, 0}, and two pairs with
    // zeta_lambda_index {0, 1}.
    for (std::size_t m = 0; m < count; ++m) {
        const double eta = g4_params[3 * m];
        const std::pair<double, double> zl{g4_params[3 * m + 1], g4_params[3 * m + 2]};
        tables.eta_index.push_back(find_or_append(tables.etas, eta));
        tables.zeta_lambda_index.push_back(find_or_append(tables.zeta_lambda, zl));
    }
    return tables;
}

}  // namespace velnor
