/*
 * Validates the shared parameters and derives output row widths from them. The widths are products
 * of species, radial and angular counts, so they are formed in 64 bits with overflow checks. They
 * must stay in step with the blocks the row writers lay out.
 */
#include "density/featomic/featomic_options.hpp"

#include "core/checked_size.hpp"
#include "core/errors.hpp"
#include "core/finite.hpp"

namespace velnor {

void check_featomic_parameters(const FeatomicOptions& o) {
    const bool good = is_positive_finite(o.cutoff) && is_positive_finite(o.density_width) &&
                      o.max_radial >= 0 && o.max_angular >= 0 && is_positive_finite(o.k_cutoff) &&
                      o.exponent >= 1 && is_positive_finite(o.radial_radius);
    if (!good) {
        throw_invalid("invalid Featomic descriptor parameters");
    }
}

double effective_radial_radius(const FeatomicOptions& options) {
    return options.radial_radius > 0.0 ? options.radial_radius : options.cutoff;
}

std::int64_t featomic_spherical_width(const FeatomicOptions& o, std::int32_t kind) {
    constexpr const char* kWhat = "Featomic output row";
    const std::int64_t ns = static_cast<std::int64_t>(o.species.size());
    const std::int64_t nr = checked_add(o.max_radial, 1, kWhat);
    const std::int64_t la = checked_add(o.max_angular, 1, kWhat);
    if (kind == kFeatomicRadialSpectrum) {
        return checked_mul(checked_mul(ns, ns, kWhat), nr, kWhat);
    }
    if (kind == kFeatomicPowerSpectrum) {
        // One of ns and ns + 1 is even, so the halving is exact. With ns = 2, nr = 7, la = 5: 3
        // pairs of 245 values in 2 centre blocks give 1470 columns.
        const std::int64_t pairs = checked_mul(ns, ns + 1, kWhat) / 2;
        const std::int64_t per_pair = checked_mul(checked_mul(nr, nr, kWhat), la, kWhat);
        return checked_mul(checked_mul(ns, per_pair, kWhat), pairs, kWhat);
    }
    // Degree l has 2l + 1 orders, which add up to la^2: 1 + 3 + 5 = 9 for la = 3.
    const std::int64_t la2 = checked_mul(la, la, kWhat);
    return checked_mul(checked_mul(checked_mul(ns, ns, kWhat), nr, kWhat), la2, kWhat);
}

}  // namespace velnor
