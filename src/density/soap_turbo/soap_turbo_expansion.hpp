// SOAP-turbo neighbour-density expansion of one centre: complex coefficients
// c[a][l, m] (a the full radial index over the species blocks, m = 0 ... l),
// the basis-1 centre term, and the full power spectrum over pairs a <= a'.
// Coefficients are held as separate real and imaginary arrays, a-major.
#pragma once

#include <cstdint>
#include <vector>

#include "density/soap_turbo/soap_turbo_angular.hpp"
#include "density/soap_turbo/soap_turbo_options.hpp"
#include "density/soap_turbo/soap_turbo_radial.hpp"

namespace velnor {

/// Everything one centre's expansion reads, built once per compute call, and
/// the coefficient buffer and scratch it writes.
struct SoapTurboContext {
    SoapTurboContext(const SoapTurboOptions& options, std::vector<SoapTurboRadialBasis> bases,
                     std::vector<SoapTurboSpeciesParams> params);

    SoapTurboRadialSettings radial;
    std::vector<SoapTurboRadialBasis> bases;     ///< one per species
    std::vector<SoapTurboSpeciesParams> params;  ///< one per species
    std::vector<std::uint64_t> radial_offsets;   ///< S + 1 prefix sums of alpha
    std::int64_t n_radial = 0;                   ///< N
    std::int32_t l_max = 0;
    std::int32_t n_lm = 0;  ///< P = (L+1)(L+2)/2
    double rc2 = 0;
    SoapTurboAngular angular;
    std::vector<double> coeff_re;        ///< N x P
    std::vector<double> coeff_im;        ///< N x P
    std::vector<double> radial_scratch;  ///< alpha of one species
    std::vector<double> angular_re;      ///< P
    std::vector<double> angular_im;      ///< P
};

/// Zeroes the coefficients before a new centre.
void clear_soap_turbo_coefficients(SoapTurboContext& context);

/// Adds 4 pi R_n(r) A_lm(x, y, z) to c[off_j + n][l, m]; nothing when r >= rc.
void expand_soap_turbo_neighbor(SoapTurboContext& context, std::int32_t species, double x, double y,
                                double z, bool centre, double r);

/// Basis-1 centre term of a centre of species s (callers test w_s != 0).
void add_soap_turbo_centre_term(SoapTurboContext& context, std::int32_t species);

/// Full spectrum: for a <= a', l: e (Re c[a][l,0] c*[a'][l,0] + 2 sum_m>0 ...),
/// e = 1 on the diagonal and sqrt(2) off it. `spectrum` holds N(N+1)/2 (L+1).
void soap_turbo_full_spectrum(const SoapTurboContext& context, double* spectrum);

}  // namespace velnor
