// Per-thread cache of the Featomic radial bases of channels 0 ... max_angular,
// keyed by (max_radial, max_angular, radius) with the radius compared by bit
// pattern. It holds one set of bases (its size bound); a different key
// replaces them. Each thread has a real-space and a LODE instance.
#pragma once

#include <cstdint>
#include <vector>

#include "density/featomic/featomic_radial_basis.hpp"

namespace velnor {

class FeatomicBasisCache {
public:
    /// The bases for the key, built when the key differs from the cached one.
    /// The new set is built completely before it replaces the old one, so a
    /// failed build leaves the previous key and bases intact and usable.
    const std::vector<FeatomicRadialBasis>& get(std::int32_t max_radial, std::int32_t max_angular,
                                                double radius);

    /// Drops the bases and resets the key.
    void clear();

    /// Number of times get() had to build (for tests of the reuse rule).
    std::int64_t builds() const { return builds_; }

private:
    std::int32_t max_radial_key_ = -1;
    std::int32_t max_angular_key_ = -1;
    double radius_key_ = 0.0;
    std::vector<FeatomicRadialBasis> bases_;
    std::int64_t builds_ = 0;
};

/// This thread's cache for the real-space expansions (radius = cutoff).
FeatomicBasisCache& featomic_real_space_basis_cache();

/// This thread's cache for the LODE expansion (radius = radial_radius).
FeatomicBasisCache& featomic_lode_basis_cache();

}  // namespace velnor
