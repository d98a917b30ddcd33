// Per-call tables of one SOAP computation, built after the option checks and
// read only by the expansion and the power spectrum. With a = 1/(2 sigma^2):
// Gaussian-type tables at l n + k, grid projection at g n + j. The tables of
// the radial basis not selected stay empty and its tag 0.
#pragma once

#include <cstdint>
#include <vector>

#include "core/maths/constants.hpp"
#include "core/structure_batch.hpp"
#include "density/soap/real_solid_harmonics.hpp"
#include "density/soap/soap_options.hpp"

namespace velnor {

struct SoapPrecomputed {
    SpeciesMap species_index;
    std::vector<double> l_prefactors;      ///< pi sqrt(8/(2l+1))
    std::vector<double> harmonic_norms;    ///< N_lm at l(L+1)+m
    std::vector<double> gto_coefficients;  ///< a^l (a + alpha)^-(l+3/2)
    std::vector<double> gto_exponents;     ///< a alpha/(a + alpha)
    std::uint64_t gto_tag = 0;
    std::vector<double> grid_projection;  ///< radial_values[j G + g] r_g^2 w_g
    std::uint64_t grid_tag = 0;
    double pi_three_halves = kPiTimesSqrtPi;

    // Derived tables of this implementation (same values, fewer operations).
    SolidHarmonicTables harmonics;
    std::vector<double> scaled_betas;          ///< beta[l][j][k] pi^(3/2) at (l n + j) n + k
    std::vector<double> distinct_exponents;    ///< the distinct bit patterns of gto_exponents
    std::vector<std::int32_t> exponent_index;  ///< l n + k -> entry of distinct_exponents
    std::vector<double> gto_key;   ///< exact parameters behind gto_tag: sigma, L, n, alphas
    std::vector<double> grid_key;  ///< exact parameters behind grid_tag: sigma, L, n, grid, values
};

/// a = 1/(sigma (sigma + sigma)), the Gaussian exponent of the neighbour density.
inline double soap_gaussian_exponent(double sigma) { return 1.0 / (sigma * (sigma + sigma)); }

/// Gaussian-type tables (coefficients, exponents) of checked options.
void build_soap_gto_tables(const SoapOptions& options, std::vector<double>& coefficients,
                           std::vector<double>& exponents);

/// Tag of sigma, L, n and then the listed float64 values, in wrap-around arithmetic.
std::uint64_t soap_cache_tag(const SoapOptions& options,
                             const std::vector<const std::vector<double>*>& lists);

/// Builds every table for options that passed the checks.
SoapPrecomputed build_soap_precomputed(const SoapOptions& options);

}  // namespace velnor
