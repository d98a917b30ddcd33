// Per-thread cache of the LODE k-space radial values by |k|, keyed by
// (max_radial, max_angular, radial_radius); |k| itself is compared by value
// (+0 and -0 hash alike). Bounded: when an insertion would pass
// kMaxEntries the entries are dropped (the key stays) before a structure
// starts, so references handed out within one structure stay valid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "density/featomic/featomic_radial_basis.hpp"

namespace velnor {

class LodeKValueCache {
public:
    static constexpr std::size_t kMaxEntries = std::size_t{1} << 16;

    /// Empties the entries when the key differs, then stores it.
    void set_key(std::int32_t max_radial, std::int32_t max_angular, double radius);

    /// Drops the entries (not the key) when `upcoming` more could pass the bound.
    void make_room(std::size_t upcoming);

    /// The la nr values for |k| = norm, computed from `bases` when absent.
    /// The reference stays valid until the next make_room, set_key or clear.
    const std::vector<double>& values(double norm, const std::vector<FeatomicRadialBasis>& bases);

    void clear();
    std::size_t size() const { return values_by_norm_.size(); }

private:
    struct NormHash {
        std::size_t operator()(double norm) const;
    };
    std::int32_t max_radial_key_ = -1;
    std::int32_t max_angular_key_ = -1;
    double radius_key_ = 0.0;
    std::unordered_map<double, std::vector<double>, NormHash> values_by_norm_;
};

/// This thread's cache.
LodeKValueCache& lode_k_value_cache();

}  // namespace velnor
