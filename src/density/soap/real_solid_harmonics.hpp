// Real solid harmonics r^l Y_lm(r^) up to degree 20, with the Condon-Shortley
// sign. Position k = 0 ... 2l inside degree l (offset l^2): k < l is the cosine
// part of order m = l - k, k = l is order 0, k > l the sine part of order k - l.
// They are polynomials in x, y, z, so r = 0 is regular: only Y_00 = 1/(2 sqrt(pi)).
#pragma once

#include <cstdint>
#include <vector>

namespace velnor {

/// Constants of the solid-Legendre recursion for one maximum degree.
struct SolidHarmonicTables {
    std::int32_t l_max = -1;
    std::vector<double> scale;     ///< (L+1)^2, index l(L+1)+m: N_lm, times sqrt(2) for m > 0
    std::vector<double> up;        ///< (2l-1)/(l-m) at l(L+1)+m
    std::vector<double> down;      ///< (l+m-1)/(l-m) at l(L+1)+m
    std::vector<double> sectoral;  ///< (-1)^m (2m-1)!! at m
};

/// Tables for degrees 0 ... l_max from the normalisations N_lm
/// (`harmonic_norms`, entry l(L+1)+m).
SolidHarmonicTables make_solid_harmonic_tables(std::int32_t l_max,
                                               const std::vector<double>& harmonic_norms);

/// N_lm = sqrt((2l+1)/(4 pi) (l-m)!/(l+m)!) at l(L+1)+m for m <= l, 0 above.
std::vector<double> harmonic_normalisations(std::int32_t l_max);

/// Vectors are evaluated in groups of kHarmonicLanes; the output is lane-major
/// inside a group: harmonic h of vector s at
/// ((s / kHarmonicLanes) (L+1)^2 + h) kHarmonicLanes + s % kHarmonicLanes,
/// so `out` needs harmonic_storage(count, l_max) values.
constexpr std::int64_t kHarmonicLanes = 4;

inline std::int64_t harmonic_index(std::int64_t s, std::int64_t h, std::int64_t harmonic_size) {
    return ((s / kHarmonicLanes) * harmonic_size + h) * kHarmonicLanes + s % kHarmonicLanes;
}

inline std::int64_t harmonic_storage(std::int64_t count, std::int32_t l_max) {
    const std::int64_t groups = (count + kHarmonicLanes - 1) / kHarmonicLanes;
    return groups * kHarmonicLanes * (l_max + 1) * (l_max + 1);
}

/// Harmonics of `count` vectors in the grouped layout above.
/// Evaluated by the recursion of the solid Legendre functions
/// Pi_l^m = ((2l-1) z Pi_{l-1}^m - (l+m-1) r^2 Pi_{l-2}^m)/(l-m) (DLMF 14.10.3
/// in solid form) times Re/Im (x + iy)^m, which needs no division by r.
void evaluate_solid_harmonics(const SolidHarmonicTables& tables, const double* dx, const double* dy,
                              const double* dz, std::int64_t count, double* out);

}  // namespace velnor
