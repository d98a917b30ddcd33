/*
 * Works out how many blocks a row has and from that the output shape, before any row is computed.
 * The geometry code is validated first, and the helpers for global and local rows rely on that,
 * treating whatever is not atomic number or k2 as k3.
 */
#include "symmetry/mbtr/mbtr_layout.hpp"

#include "core/checked_size.hpp"
#include "core/errors.hpp"

namespace velnor {

namespace {

constexpr const char* kWidthName = "MBTR width";

// n(n+1)/2 unordered pairs of n kinds, checked.
std::int64_t pair_count(std::int64_t n) {
    // One of n and n + 1 is even, so the halving is exact.
    return checked_mul(n, checked_add(n, 1, kWidthName), kWidthName) / 2;
}

std::int64_t global_blocks(std::int32_t geometry, std::int64_t s) {
    if (geometry == kMbtrAtomicNumber) {
        return s;
    }
    if (is_mbtr_k2(geometry)) {
        return pair_count(s);
    }
    // Three species give 3 * 6 = 18 blocks, one set of pairs per vertex species.
    return checked_mul(s, pair_count(s), kWidthName);
}

std::int64_t local_blocks(std::int32_t geometry, std::int64_t s) {
    const std::int64_t t = checked_add(s, 1, kWidthName);
    if (is_mbtr_k2(geometry)) {
        return t;
    }
    // Three species give T = 4, hence 10 + 12 = 22 blocks.
    return checked_add(pair_count(t), checked_mul(s, t, kWidthName), kWidthName);
}

}  // namespace

std::int64_t mbtr_block_count(const MbtrOptions& options) {
    const std::int32_t geometry = options.geometry;
    if (geometry < kMbtrAtomicNumber || geometry > kMbtrCosine) {
        throw_invalid("invalid MBTR geometry");
    }
    if (options.local && geometry == kMbtrAtomicNumber) {
        throw_invalid("local MBTR needs geometry 1 to 4");
    }
    const auto s = static_cast<std::int64_t>(options.species.size());
    return options.local ? local_blocks(geometry, s) : global_blocks(geometry, s);
}

MbtrShape mbtr_output_shape(const StructureBatch& batch, const MbtrOptions& options) {
    const std::int64_t blocks = mbtr_block_count(options);
    MbtrShape shape;
    shape.rows = options.local ? batch.n_atoms : batch.n_structures;
    // With no blocks the width is 0 even for a negative grid_n, which is replaced by 0 before the
    // multiplication.
    if (options.grid_n >= 0 || blocks == 0) {
        shape.width = checked_mul(blocks, options.grid_n < 0 ? 0 : options.grid_n, kWidthName);
    } else {
        // Negative grid_n: the width is negative; its size does not matter.
        shape.width = -1;
    }
    return shape;
}

}  // namespace velnor
