/*
 * Computes the radial values of a given |k| once per thread and returns the stored vector on
 * repeats. Callers use set_key, then make_room, then values, since the first two may drop entries.
 */
#include "density/featomic/lode_k_value_cache.hpp"

#include <bit>
#include <functional>

#include "density/featomic/lode_radial.hpp"

namespace velnor {

namespace {
constexpr std::size_t kReservedEntries = 512;
}  // namespace

std::size_t LodeKValueCache::NormHash::operator()(double norm) const {
    // The map compares keys with ==, which treats both zeros as equal, so their hashes must agree
    // as well.
    const double folded = norm == 0.0 ? 0.0 : norm;  // +0 and -0 alike
    return std::hash<std::uint64_t>{}(std::bit_cast<std::uint64_t>(folded));
}

void LodeKValueCache::set_key(std::int32_t max_radial, std::int32_t max_angular, double radius) {
    if (max_radial == max_radial_key_ && max_angular == max_angular_key_ &&
        std::bit_cast<std::uint64_t>(radius) == std::bit_cast<std::uint64_t>(radius_key_)) {
        return;
    }
    values_by_norm_.clear();
    values_by_norm_.max_load_factor(1.0f);
    values_by_norm_.reserve(kReservedEntries);
    max_radial_key_ = max_radial;
    max_angular_key_ = max_angular;
    radius_key_ = radius;
}

void LodeKValueCache::make_room(std::size_t upcoming) {
    // Counts every upcoming norm as new, so repeats may cause an early clear.
    if (values_by_norm_.size() + upcoming > kMaxEntries) {
        values_by_norm_.clear();
    }
}

const std::vector<double>& LodeKValueCache::values(double norm,
                                                   const std::vector<FeatomicRadialBasis>& bases) {
    auto found = values_by_norm_.find(norm);
    if (found == values_by_norm_.end()) {
        std::vector<double> computed;
        lode_radial_values(bases, norm, computed);
        // Later insertions may rehash, but unordered_map keeps references to its elements valid.
        found = values_by_norm_.emplace(norm, std::move(computed)).first;
    }
    return found->second;
}

void LodeKValueCache::clear() {
    values_by_norm_.clear();
    max_radial_key_ = -1;
    max_angular_key_ = -1;
    radius_key_ = 0.0;
}

LodeKValueCache& lode_k_value_cache() {
    thread_local LodeKValueCache cache;
    return cache;
}

}  // namespace velnor
