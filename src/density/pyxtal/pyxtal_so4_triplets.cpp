/*
 * Walks the candidate triplets in one loop nest that hands each accepted one to a visitor. The
 * list builder and the counter are two visitors over that same walk, so the count equals the
 * list's length and the visiting order is the column order.
 */
#include "density/pyxtal/pyxtal_so4_triplets.hpp"

#include <algorithm>

namespace velnor {

bool keep_bispectrum_triplet(std::int32_t j1, std::int32_t j2, std::int32_t j,
                             std::int32_t diagonal, bool restricted) {
    if (!restricted || diagonal == 3) {
        return j >= j1;
    }
    if (diagonal == 1) {
        return j1 == j2;
    }
    return true;
}

namespace {

template <class Visit>
void for_each_triplet(std::int32_t twoj, std::int32_t diagonal, bool restricted, Visit visit) {
    if (twoj < 0) {
        return;
    }
    // This list needs its own branch: the loop below steps j by 2 from j1 - j2, so it never
    // produces (1, 1, 1).
    if (restricted && diagonal == 2) {
        for (std::int32_t i = 0; i <= twoj; ++i) {
            visit(i, i, i);
        }
        return;
    }
    for (std::int32_t j1 = 0; j1 <= twoj; ++j1) {
        for (std::int32_t j2 = 0; j2 <= j1; ++j2) {
            // With j1 = 3, j2 = 2, J = 4 the top is 4 and j takes 1 and 3; the rule j >= j1 then
            // keeps only (3, 2, 3).
            const std::int32_t top = std::min(j1 + j2, twoj);
            for (std::int32_t j = j1 - j2; j <= top; j += 2) {
                if (keep_bispectrum_triplet(j1, j2, j, diagonal, restricted)) {
                    visit(j1, j2, j);
                }
            }
        }
    }
}

}  // namespace

std::vector<BispectrumTriplet> bispectrum_index_triplets(std::int32_t twoj, std::int32_t diagonal,
                                                         bool restricted) {
    std::vector<BispectrumTriplet> list;
    for_each_triplet(
        twoj, diagonal, restricted,
        [&](std::int32_t a, std::int32_t b, std::int32_t c) { list.push_back({a, b, c}); });
    return list;
}

std::int64_t bispectrum_triplet_count(std::int32_t twoj, std::int32_t diagonal, bool restricted) {
    std::int64_t count = 0;
    for_each_triplet(twoj, diagonal, restricted,
                     [&](std::int32_t, std::int32_t, std::int32_t) { ++count; });
    return count;
}

}  // namespace velnor
