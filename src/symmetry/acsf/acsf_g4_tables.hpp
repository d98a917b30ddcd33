// De-duplicated G4 parameters of one ACSF compute call: the distinct eta values
// and the distinct (zeta, lambda) pairs in order of first appearance, and per
// G4 term its index into each. Matching is ordinary floating-point equality.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace velnor {

struct AcsfG4Tables {
    std::vector<double> etas;                            ///< distinct G4 eta values
    std::vector<std::pair<double, double>> zeta_lambda;  ///< distinct (zeta, lambda) pairs
    std::vector<std::uint64_t> eta_index;                ///< per G4 term, into etas
    std::vector<std::uint64_t> zeta_lambda_index;        ///< per G4 term, into zeta_lambda
};

/// One pass over the `n_g4` triples [eta, zeta, lambda] of `g4_params` in
/// order, each value found by linear search or appended.
AcsfG4Tables build_acsf_g4_tables(const std::vector<double>& g4_params, std::int64_t n_g4);

}  // namespace velnor
