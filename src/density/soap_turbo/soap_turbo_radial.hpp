// SOAP-turbo radial bases and radial values. Distances are in units of the
// hard cutoff rc (t = r / rc in [0, 1]); polynomial k is
// sqrt(2k+7) (1 - t)^(k+3), and with basis 1 the last function is a Gaussian
// of width sigma_r / rc. The orthonormaliser W is S^(-1/2) of their overlaps.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace velnor {

/// Room for the recursions: polynomial index k + 3 with k < 11, plus one.
inline constexpr int kSoapTurboRecursionSize = 16;

/// Per-species parameters of the neighbour density, from the option lists.
struct SoapTurboSpeciesParams {
    double sigma_r = 0;
    double sigma_r_scaling = 0;
    double sigma_t = 0;
    double sigma_t_scaling = 0;
    double amplitude_scaling = 0;
    double central_weight = 0;
};

/// The radial settings shared by every species.
struct SoapTurboRadialSettings {
    double rcut = 0;        ///< rc
    double soft_ratio = 0;  ///< d = rcut_soft / rc
    double nf = 0;
    std::int32_t enhancement = 0;
    /// pow(1 - d, k): the recursions' boundary weights, the same pow values
    /// computed once per call instead of once per neighbour.
    std::array<double, kSoapTurboRecursionSize> soft_powers{};
};

/// Settings with their power table filled.
SoapTurboRadialSettings make_soap_turbo_radial_settings(double rcut, double soft_ratio, double nf,
                                                        std::int32_t enhancement);

struct SoapTurboRadialBasis {
    std::int32_t alpha = 0;
    bool gaussian_last = false;
    double ratio = 0;                       ///< c = sigma_r / rc
    std::vector<double> orthonormalizer;    ///< W, alpha x alpha row-major
    std::vector<double> gaussian_overlaps;  ///< g_k, k < alpha - 1, then g_(alpha-1) = 1 (basis 1)
};

/// N_k = sqrt(1 / (2k + 1)), the normalisation the recursions divide by.
const std::array<double, kSoapTurboRecursionSize>& soap_turbo_recursion_norms();

/// Overlaps g_k (k < count) of polynomial k with the Gaussian of ratio c, by
/// the three-term recursion on J_k (the boundary term at t = 1 is not kept).
void soap_turbo_gaussian_overlaps(double c, std::int32_t count, double* overlaps);

/// Builds the basis of one species: overlap matrix, then Lowdin.
SoapTurboRadialBasis build_soap_turbo_radial_basis(std::int32_t alpha, bool gaussian_last,
                                                   double sigma_r, double rcut);

/// R_n(r), n < alpha, for one neighbour (or the centre, r = 0) of a species;
/// every value is 0 at or beyond rc and where the amplitude vanishes.
void soap_turbo_radial_values(const SoapTurboRadialSettings& settings,
                              const SoapTurboRadialBasis& basis,
                              const SoapTurboSpeciesParams& species, bool centre, double r,
                              double* values);

/// Raw (not orthonormalised, without sqrt(rc)) function values of the same
/// neighbour; returns false when they are all zero. Exposed for tests.
bool soap_turbo_raw_radial_values(const SoapTurboRadialSettings& settings,
                                  const SoapTurboRadialBasis& basis,
                                  const SoapTurboSpeciesParams& species, bool centre, double r,
                                  double* raw);

}  // namespace velnor
