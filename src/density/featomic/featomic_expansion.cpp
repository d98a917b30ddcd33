/*
 * Sums, for one centre, the product of cutoff weight, radial integral and harmonic over the
 * neighbours into a dense coefficient block. The scratch carries the state: it must be sized for
 * the options and its tables prepared from the same bases before the first expansion, and each
 * expansion overwrites the previous centre's coefficients, so a caller has to use them before
 * moving on.
 */
#include "density/featomic/featomic_expansion.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/checked_size.hpp"
#include "core/neighbor_row.hpp"
#include "density/featomic/featomic_harmonics.hpp"

namespace velnor {

namespace {
constexpr double kMaxSmoothingWidth = 0.5;
}  // namespace

double featomic_cutoff_function(double r, double cutoff) {
    if (r >= cutoff) {
        return 0.0;
    }
    // The minimum keeps the start of the step at r >= 0: a cutoff of 0.3 gives w = 0.3 and a step
    // over the whole range.
    const double w = std::min(cutoff, kMaxSmoothingWidth);
    if (r <= cutoff - w) {
        return 1.0;
    }
    // The cosine argument runs from 0 to pi across the step. With cutoff 5 and r = 4.75 it is pi /
    // 2, which gives 0.5.
    return 0.5 * (std::cos((w + (r - cutoff)) * std::numbers::pi / w) + 1.0);
}

void size_featomic_scratch(FeatomicExpansionScratch& scratch, const FeatomicOptions& o) {
    constexpr const char* kWhat = "Featomic expansion scratch";
    const std::int64_t ns = static_cast<std::int64_t>(o.species.size());
    const std::int64_t nr = checked_add(o.max_radial, 1, kWhat);
    const std::int64_t la = checked_add(o.max_angular, 1, kWhat);
    const std::int64_t slots = checked_add(checked_mul(o.max_angular, 2, kWhat), 1, kWhat);
    // Two species, max_radial 3 and max_angular 2 give 2 * 4 * 3 * 5 = 120 coefficients.
    const std::int64_t count =
        checked_mul(checked_mul(checked_mul(ns, nr, kWhat), la, kWhat), slots, kWhat);
    check_memory_budget(count, sizeof(double), kWhat);
    // la <= slots and nr, la <= count: the smaller tables below fit when count does.
    scratch.coefficients.assign(static_cast<std::size_t>(count), 0.0);
    scratch.harmonics.assign(static_cast<std::size_t>(checked_mul(la, la, kWhat)), 0.0);
    scratch.legendre.assign(static_cast<std::size_t>(checked_mul(la, la + 1, kWhat) / 2), 0.0);
    scratch.radial.assign(static_cast<std::size_t>(nr), 0.0);
    scratch.radial_scratch.assign(static_cast<std::size_t>(checked_mul(nr, 5, kWhat)), 0.0);
}

void prepare_featomic_tables(FeatomicExpansionScratch& scratch,
                             const std::vector<FeatomicRadialBasis>& bases, double density_width) {
    scratch.tables.resize(bases.size());
    for (std::size_t l = 0; l < bases.size(); ++l) {
        prepare_featomic_radial_table(scratch.tables[l], bases[l], density_width);
    }
}

void expand_featomic_density(const NeighborGraph& graph, std::int64_t centre,
                             const FeatomicOptions& o,
                             const std::vector<std::int32_t>& species_index,
                             const std::vector<FeatomicRadialBasis>& bases,
                             FeatomicExpansionScratch& scratch) {
    std::fill(scratch.coefficients.begin(), scratch.coefficients.end(), 0.0);
    // Widened before the + 1: the options are 32-bit and their sizes were checked.
    const std::int64_t nr = std::int64_t{o.max_radial} + 1;
    const std::int64_t la = std::int64_t{o.max_angular} + 1;
    double* coef = scratch.coefficients.data();
    // The centre's own image is part of the density (r = 0, f_c = 1).
    for (const NeighborEntry entry : NeighborRow(graph, centre, kKeepSelfImage)) {
        const double r = entry.distance();
        if (r >= o.cutoff) {
            continue;
        }
        const double fc = featomic_cutoff_function(r, o.cutoff);
        // Just below the cutoff the cosine can round to -1, so the weight can be exactly zero
        // here; skipping saves the harmonics and radial integrals.
        if (fc == 0.0) {
            continue;
        }
        const std::int64_t v = species_index[entry.atom];
        featomic_real_spherical_harmonics(entry.vector, o.max_angular, scratch.harmonics,
                                          scratch.legendre);
        const double* y = scratch.harmonics.data();
        // Computed once per neighbour from the l = 0 table and shared by each l, so these terms
        // must not depend on the channel. This needs at least one prepared table.
        const FeatomicDistanceTerms terms = featomic_distance_terms(scratch.tables[0], r);
        for (std::int64_t l = 0; l < la; ++l) {
            featomic_radial_integral(bases[l], scratch.tables[l], terms, scratch.radial,
                                     scratch.radial_scratch);
            const double* y_l = y + (l * l + l);  // Y(l, 0)
            for (std::int64_t n = 0; n < nr; ++n) {
                const double radial = scratch.radial[n] * fc;
                // Points at the m = 0 slot, so negative m index backwards. With max_angular = 2
                // and l = 1, slots 1 to 3 of the five are written and slots 0 and 4 stay zero.
                double* c = coef + featomic_coefficient_index(o, v, n, l, 0);
                for (std::int64_t m = -l; m <= l; ++m) {
                    c[m] = std::fma(radial, y_l[m], c[m]);
                }
            }
        }
    }
}

}  // namespace velnor
