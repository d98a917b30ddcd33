// The four radial basis classes of MLIP-4 potentials: their load-time tables
// and the per-pair values. Distances come squared; a basis value of 0 means the
// pair lies outside the class's support (Chebyshev and Vdw at and beyond
// maxdist, Cinf beyond radial_limit_sq). Evaluation writes into caller scratch.
#pragma once

#include <cstdint>

#include "potentials/mtp/mlip4_model.hpp"

namespace velnor {

/// Fills `recurrence_rows` and `radial_limit_sq` of a RadialBasisVdw model.
void setup_mlip4_vdw_basis(Mlip4Model& model);

/// Fills `radial_limit_sq`, `cinf_exponent`, `cinf_norm` and `recurrence_rows`
/// of a RadialBasisCinf model: the recurrence of the polynomials in
/// t = r^2/maxdist^2 that make Q_k = P_k(t) cinf_norm exp(E/(1-t)) orthonormal
/// under (1/maxdist) int_0^maxdist dr, computed by discretised Stieltjes.
void setup_mlip4_cinf_basis(Mlip4Model& model);

/// Q_0 ... Q_{B-1} at squared distance r2 between centre species index i and
/// neighbour species index j, into q (basis_size values).
void evaluate_mlip4_radial_basis(const Mlip4Model& model, double r2, std::int32_t i, std::int32_t j,
                                 double* q);

/// The R radial functions scaling * sum_k params[((i S + j) R + mu) B + k] Q_k into f.
void evaluate_mlip4_radial_functions(const Mlip4Model& model, const double* q, std::int32_t i,
                                     std::int32_t j, double* f);

}  // namespace velnor
