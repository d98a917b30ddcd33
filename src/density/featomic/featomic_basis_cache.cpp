/*
 * Keeps the radial bases of the latest parameters, one for each l from 0 to max_angular, and
 * rebuilds the whole set when a parameter changes. Separate thread-local caches let real-space and
 * LODE requests alternate without evicting each other.
 */
#include "density/featomic/featomic_basis_cache.hpp"

#include <bit>
#include <cstdint>
#include <utility>

#include "core/checked_size.hpp"

namespace velnor {

const std::vector<FeatomicRadialBasis>& FeatomicBasisCache::get(std::int32_t max_radial,
                                                                std::int32_t max_angular,
                                                                double radius) {
    if (max_radial == max_radial_key_ && max_angular == max_angular_key_ &&
        std::bit_cast<std::uint64_t>(radius) == std::bit_cast<std::uint64_t>(radius_key_)) {
        // A later miss or clear() changes the vector behind this reference.
        return bases_;
    }
    const std::int64_t radial_count = checked_add(max_radial, 1, "Featomic radial basis");
    // Built aside so that a throwing build leaves the old bases and their keys matched.
    std::vector<FeatomicRadialBasis> fresh;
    for (std::int64_t l = 0; l <= max_angular; ++l) {
        fresh.push_back(
            build_featomic_radial_basis(radial_count, static_cast<std::int32_t>(l), radius));
    }
    bases_ = std::move(fresh);
    max_radial_key_ = max_radial;
    max_angular_key_ = max_angular;
    radius_key_ = radius;
    ++builds_;
    return bases_;
}

void FeatomicBasisCache::clear() {
    bases_.clear();
    // A key of -1 matches no request with non-negative limits.
    max_radial_key_ = -1;
    max_angular_key_ = -1;
    radius_key_ = 0.0;
}

FeatomicBasisCache& featomic_real_space_basis_cache() {
    thread_local FeatomicBasisCache cache;
    return cache;
}

FeatomicBasisCache& featomic_lode_basis_cache() {
    thread_local FeatomicBasisCache cache;
    return cache;
}

}  // namespace velnor
