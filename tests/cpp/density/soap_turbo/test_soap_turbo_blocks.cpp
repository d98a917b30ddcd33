// SOAP-turbo walks each structure's neighbours in blocks of centres: rows must
// not depend on the block bound, a batch must give the rows of its structures
// computed alone, and the kept scratch must keep nothing a later call reads.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "batch_arrays.hpp"
#include "core/compute_control.hpp"
#include "core/neighbor_blocks.hpp"
#include "core/structure_search.hpp"
#include "density/soap_turbo/soap_turbo_calculator.hpp"
#include "density/soap_turbo/soap_turbo_scratch.hpp"

namespace velnor {
namespace {

// Three structures of hydrogen and oxygen (a skewed cell, an empty one, a
// larger one), some atoms outside the cell.
test_support::BatchArrays random_batch(unsigned seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-0.1, 1.1);
    test_support::BatchArrays b;
    const auto add = [&](const std::vector<double>& cell, int atoms) {
        for (int k = 0; k < atoms; ++k) {
            const double f[3] = {u(rng), u(rng), u(rng)};
            for (int c = 0; c < 3; ++c) {
                b.positions.push_back(f[0] * cell[c] + f[1] * cell[3 + c] + f[2] * cell[6 + c]);
            }
            b.numbers.push_back(k % 3 == 0 ? 8 : 1);
        }
        b.cells.insert(b.cells.end(), cell.begin(), cell.end());
        b.pbc.insert(b.pbc.end(), {1, 1, 1});
        b.offsets.push_back(b.offsets.back() + atoms);
    };
    add({5.1, 0.0, 0.0, 1.3, 4.7, 0.0, -0.8, 0.9, 5.5}, 17);
    add({3.0, 0.0, 0.0, 0.0, 3.0, 0.0, 0.0, 0.0, 3.0}, 0);
    add({7.0, 0.2, 0.1, 0.3, 6.0, -0.4, 0.5, 0.1, 4.0}, 40);
    return b;
}

test_support::BatchArrays structure_alone(const test_support::BatchArrays& b, std::size_t s) {
    test_support::BatchArrays one;
    const auto first = static_cast<std::size_t>(b.offsets[s]);
    const auto last = static_cast<std::size_t>(b.offsets[s + 1]);
    one.numbers.assign(b.numbers.begin() + first, b.numbers.begin() + last);
    one.positions.assign(b.positions.begin() + 3 * first, b.positions.begin() + 3 * last);
    one.cells.assign(b.cells.begin() + 9 * s, b.cells.begin() + 9 * s + 9);
    one.pbc = {1, 1, 1};
    one.offsets.push_back(static_cast<std::int64_t>(last - first));
    return one;
}

// Two species, oxygen the only centre, hydrogen with its own widths.
SoapTurboOptions two_species(std::int32_t num_threads) {
    SoapTurboOptions o;
    o.species = {1, 8};
    o.alpha_max = {3, 4};
    o.l_max = 3;
    o.rcut_hard = 3.3;
    o.rcut_soft = 2.8;
    o.atom_sigma_r = {0.4, 0.5};
    o.atom_sigma_r_scaling = {0.0, 0.1};
    o.atom_sigma_t = {0.4, 0.5};
    o.atom_sigma_t_scaling = {0.0, 0.1};
    o.amplitude_scaling = {1.0, 1.0};
    o.central_weight = {1.0, 0.5};
    o.num_threads = num_threads;
    return o;
}

std::vector<double> rows(const test_support::BatchArrays& arrays, const SoapTurboOptions& o,
                         std::size_t bound) {
    const std::int64_t columns = SoapTurboCalculator(o).feature_count();
    std::vector<double> out(arrays.numbers.size() * static_cast<std::size_t>(columns), 0.0);
    compute_soap_turbo_batch(arrays.view(), o, out.data(), columns,
                             std::make_shared<ComputeControl>(), bound);
    return out;
}

TEST(SoapTurboBlocks, RowsDoNotDependOnTheBlockBound) {
    const auto arrays = random_batch(21);
    for (const std::int32_t threads : {1, 0}) {
        for (const bool central_oxygen : {false, true}) {
            SoapTurboOptions o = two_species(threads);
            if (central_oxygen) {
                o.central_species = {8};
            }
            const std::vector<double> whole = rows(arrays, o, StructureSearch::kWholeRange);
            std::size_t written = 0;
            for (const double v : whole) {
                written += v != 0.0 ? 1 : 0;
            }
            EXPECT_GT(written, whole.size() / (central_oxygen ? 6 : 2));
            for (const std::size_t bound :
                 {std::size_t{1}, std::size_t{40}, kNeighborBlockEntries}) {
                EXPECT_EQ(rows(arrays, o, bound), whole)
                    << "threads " << threads << " bound " << bound;
            }
        }
    }
}

TEST(SoapTurboBlocks, BatchEqualsItsStructuresAlone) {
    const auto arrays = random_batch(22);
    const SoapTurboOptions o = two_species(1);
    std::vector<double> alone;
    for (std::size_t s = 0; s + 1 < arrays.offsets.size(); ++s) {
        const std::vector<double> one = rows(structure_alone(arrays, s), o, 1);
        alone.insert(alone.end(), one.begin(), one.end());
    }
    EXPECT_EQ(rows(arrays, o, 40), alone);
}

TEST(SoapTurboBlocks, AWiderSpectrumBeforeLeavesTheRowsAlone) {
    // The kept spectrum of a call with larger bases holds values past the
    // next call's spectrum, and its species table is longer.
    const auto arrays = random_batch(23);
    const SoapTurboOptions o = two_species(1);
    const std::vector<double> first = rows(arrays, o, 40);
    SoapTurboOptions wide = two_species(1);
    wide.alpha_max = {6, 6};
    wide.l_max = 6;
    test_support::BatchArrays doubled = arrays;
    doubled.numbers.insert(doubled.numbers.end(), arrays.numbers.begin(), arrays.numbers.end());
    doubled.positions.insert(doubled.positions.end(), arrays.positions.begin(),
                             arrays.positions.end());
    doubled.offsets.back() = static_cast<std::int64_t>(doubled.numbers.size());
    (void)rows(doubled, wide, 40);
    EXPECT_EQ(rows(arrays, o, 40), first);
}

TEST(SoapTurboScratch, ReleasesStorageOnlyPastTheKeptBound) {
    SoapTurboScratch scratch;
    scratch.species.reserve(1000);
    scratch.spectrum.reserve(100);
    const std::size_t small = scratch.capacity_bytes();
    EXPECT_GE(small, 1000 * sizeof(std::int32_t) + 100 * sizeof(double));
    scratch.release_if_large();
    EXPECT_EQ(scratch.capacity_bytes(), small);
    scratch.spectrum.reserve(SoapTurboScratch::kKeptBytes / sizeof(double) + 1);
    scratch.release_if_large();
    EXPECT_EQ(scratch.capacity_bytes(), 0u);
}

TEST(SoapTurboScratch, LeasesShareTheThreadsScratchUnlessNested) {
    const SoapTurboScratch* first = nullptr;
    for (int round = 0; round < 2; ++round) {
        const SoapTurboScratchLease lease;
        if (first == nullptr) {
            first = &*lease;
        }
        EXPECT_EQ(&*lease, first);
        lease->species.assign(4, 2);
        {
            const SoapTurboScratchLease inner;
            EXPECT_NE(&*inner, first);
            inner->species.assign(9, 1);
        }
        EXPECT_EQ(lease->species, std::vector<std::int32_t>(4, 2));
    }
}

}  // namespace
}  // namespace velnor
