/*
 * Tabulates, for one k, the transforms of the orthonormal radial functions for every channel in
 * the given bases. Each channel first gets one Kummer-function integral per primitive in a scratch
 * vector, which the channel's projection matrix then mixes into the output row.
 */
#include "density/featomic/lode_radial.hpp"

#include <cmath>
#include <cstdint>

#include "core/maths/constants.hpp"
#include "density/featomic/featomic_kummer.hpp"

namespace velnor {

namespace {

constexpr double kSqrtHalfPi = 1.2533141373155001;  // sqrt(pi / 2)

// t^l, by multiplication for the small degrees.
double small_power(double t, std::int32_t l) {
    switch (l) {
        case 0:
            return 1.0;
        case 1:
            return t;
        case 2:
            return t * t;
        case 3:
            return t * t * t;
        default:
            return std::pow(t, l);
    }
}

}  // namespace

void lode_radial_values(const std::vector<FeatomicRadialBasis>& bases, double k,
                        std::vector<double>& values) {
    const std::size_t la = bases.size();
    // The first basis sets the row length for all channels, so every basis must share its
    // radial_count; an empty list gives an empty result.
    const std::int32_t nr = la == 0 ? 0 : bases[0].radial_count;
    values.assign(la * static_cast<std::size_t>(nr), 0.0);
    std::vector<double> j(static_cast<std::size_t>(nr));
    for (std::size_t l = 0; l < la; ++l) {
        const FeatomicRadialBasis& basis = bases[l];
        const auto li = static_cast<std::int32_t>(l);
        for (std::int32_t i = 0; i < nr; ++i) {
            const double sigma = basis.widths[i];
            // With real k this is never positive, so kummer_1f1 avoids the growing side of its
            // series; at k = 0 it returns 1 and small_power alone decides which channels vanish.
            const double z = ((-0.5 * k * k) * sigma) * sigma;
            const double hypergeometric = kummer_1f1((i + li + 3) / 2.0, li + 1.5, z);
            j[i] = small_power(sigma * k / kSqrt2, li) * (basis.kspace_factors[i] * kSqrtHalfPi) *
                   (basis.gamma_nl[i] / basis.gamma_l * hypergeometric);
        }
        double* out = &values[l * nr];
        for (std::int32_t i = 0; i < nr; ++i) {
            const double* row = &basis.projection[static_cast<std::size_t>(i) * nr];
            for (std::int32_t n = 0; n < nr; ++n) {
                // The projection rows already hold the primitive norms, so j[i] must stay
                // unnormalised.
                out[n] = std::fma(j[i], row[n], out[n]);
            }
        }
    }
}

}  // namespace velnor
