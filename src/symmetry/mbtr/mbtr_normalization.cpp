/*
 * Rescales a finished MBTR row in place by the chosen normalization: its Euclidean length, the
 * atom count, or a volume factor per block. It must run once all contributions are in, since the
 * length depends on every value. The volume helpers address blocks through the same pair index as
 * the row layout, so a layout change has to be made in both places.
 */
#include "symmetry/mbtr/mbtr_normalization.hpp"

#include <cmath>
#include <numbers>

#include "symmetry/mbtr/mbtr_layout.hpp"

namespace velnor {

namespace {

void divide_row(double* row, std::int64_t width, double divisor) {
    for (std::int64_t k = 0; k < width; ++k) {
        row[k] = row[k] / divisor;
    }
}

void scale_block(double* row, std::int64_t block, std::int64_t grid_n, double factor) {
    double* values = row + block * grid_n;
    for (std::int64_t b = 0; b < grid_n; ++b) {
        values[b] = values[b] * factor;
    }
}

void normalize_l2(double* row, std::int64_t width) {
    double sum = 0.0;
    for (std::int64_t k = 0; k < width; ++k) {
        sum = sum + row[k] * row[k];
    }
    const double norm = std::sqrt(sum);
    // An all-zero row stays zero instead of becoming NaN; a NaN sum also fails this test and
    // leaves the row unchanged.
    if (norm > 0.0) {
        divide_row(row, width, norm);
    }
}

// Pair blocks scaled by V / (4 pi o), o the number of pairs of the two species
// (N_a^2 / 2 for a species with itself).
void normalize_volume_k2(double* row, const MbtrOptions& o, const std::int32_t* counts,
                         double volume) {
    const auto s = static_cast<std::int64_t>(o.species.size());
    for (std::int64_t a = 0; a < s; ++a) {
        for (std::int64_t b = a; b < s; ++b) {
            // Converted to double first, so the product of two large counts cannot overflow 32
            // bits.
            const double na = counts[a];
            const double nb = counts[b];
            const double pairs = a == b ? (na * na) / 2.0 : na * nb;
            // A species missing from the structure gives zero pairs, and its blocks are left alone
            // rather than scaled by infinity. With volume 100 and counts 2 and 3, pairs is 6 and
            // the factor is 100 / (24 pi), about 1.33.
            if (pairs > 0.0) {
                scale_block(row, mbtr_pair_index(a, b, s), o.grid_n,
                            volume / ((pairs * 4.0) * std::numbers::pi));
            }
        }
    }
}

// Triple blocks scaled by V / (N_a N_v N_b).
void normalize_volume_k3(double* row, const MbtrOptions& o, const std::int32_t* counts,
                         double volume) {
    const auto s = static_cast<std::int64_t>(o.species.size());
    const std::int64_t pairs = s * (s + 1) / 2;
    // The vertex species is the outermost block index. With two species there are 3 pairs per
    // vertex, so v = 1, a = 0, b = 1 is block 3 + 1 = 4.
    for (std::int64_t v = 0; v < s; ++v) {
        for (std::int64_t a = 0; a < s; ++a) {
            for (std::int64_t b = a; b < s; ++b) {
                const double triples =
                    (static_cast<double>(counts[a]) * static_cast<double>(counts[v])) *
                    static_cast<double>(counts[b]);
                // Counts 2, 1 and 3 with volume 60 give a factor of 10. A species paired with
                // itself is not halved here, unlike in the pair case.
                if (triples > 0.0) {
                    scale_block(row, v * pairs + mbtr_pair_index(a, b, s), o.grid_n,
                                volume / triples);
                }
            }
        }
    }
}

}  // namespace

void normalize_mbtr_row(double* row, std::int64_t width, const MbtrOptions& o, std::int64_t n_atoms,
                        const std::int32_t* species_counts, double volume) {
    switch (o.normalization) {
        case kMbtrL2Norm:
            normalize_l2(row, width);
            return;
        case kMbtrPerAtom:
            // A structure without atoms would otherwise divide by zero.
            if (n_atoms > 0) {
                divide_row(row, width, static_cast<double>(n_atoms));
            }
            return;
        case kMbtrVolume:
            // Local rows number their blocks by S + 1 types, so the species-pair indices used
            // below would hit the wrong blocks; these rows and atomic-number rows are left
            // unscaled.
            if (o.local || o.geometry == kMbtrAtomicNumber) {
                return;
            }
            if (is_mbtr_k2(o.geometry)) {
                normalize_volume_k2(row, o, species_counts, volume);
            } else if (is_mbtr_k3(o.geometry)) {
                normalize_volume_k3(row, o, species_counts, volume);
            }
            return;
        // Other codes leave the row as accumulated.
        default:
            return;
    }
}

}  // namespace velnor
