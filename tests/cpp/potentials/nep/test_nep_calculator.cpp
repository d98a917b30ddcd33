// The calculator's walk over a batch: the per-structure path (num_threads 1)
// and the whole-batch path (an atom loop over every structure's blocks) both
// give, for every block bound, the rows of the structures computed one by
// one, and the kept scratch serves calls of any size in any order.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "batch_arrays.hpp"
#include "potentials/nep/nep_calculator.hpp"
#include "potentials/nep/nep_scratch.hpp"

namespace velnor {
namespace {

// A NEP3 model of H and O: radial n_max 3 on 5 basis functions, angular n_max
// 2 on 4, l_max 4 with the four- and five-body invariants, so 4 + 6 * 3 = 22
// features; 49 network values (not read), 80 radial and 48 angular
// coefficients and 22 q_scaler values.
std::string nep_text() {
    std::string text =
        "nep3 2 H O\ncutoff 3.6 3.0 30 20\nn_max 3 2\nbasis_size 4 3\nl_max 4 2 1\nANN 2 0\n";
    int k = 0;
    const auto values = [&](int count, double scale, double shift) {
        for (int i = 0; i < count; ++i, ++k) {
            text += std::to_string(shift + scale * std::sin(1.3 * k + 0.2)) + "\n";
        }
    };
    values(49, 0.5, 0.0);
    values(80 + 48, 1.0, 0.0);
    values(22, 0.5, 1.2);
    return text;
}

test_support::BatchArrays random_batch() {
    std::mt19937_64 rng(5);
    test_support::BatchArrays b;
    const auto oxygen_every_third = [](int k) { return k % 3 == 0 ? 8 : 1; };
    test_support::add_random_structure(b, rng, {5.1, 0.0, 0.0, 1.3, 4.7, 0.0, -0.8, 0.9, 5.5}, 23,
                                       oxygen_every_third);
    test_support::add_random_structure(b, rng, {4.0, 0.0, 0.0, 0.0, 4.0, 0.0, 0.0, 0.0, 4.0}, 0,
                                       oxygen_every_third);
    test_support::add_random_structure(b, rng, {4.2, 0.0, 0.0, 0.0, 4.2, 0.0, 0.0, 0.0, 4.2}, 6,
                                       oxygen_every_third);
    test_support::add_random_structure(b, rng, {6.0, 0.2, 0.1, 0.3, 5.6, -0.4, 0.5, 0.1, 5.0}, 41,
                                       oxygen_every_third);
    return b;
}

class NepBlocks : public testing::Test {
protected:
    static void SetUpTestSuite() {
        path_ = new std::string(testing::TempDir() + "velnor_nep_blocks_" +
                                std::to_string(::getpid()) + ".txt");
        std::ofstream(*path_, std::ios::binary) << nep_text();
    }
    static void TearDownTestSuite() {
        std::remove(path_->c_str());
        delete path_;
    }

    static NepCalculator calculator(std::int32_t threads) {
        return NepCalculator(NepOptions{.model_path = *path_, .num_threads = threads});
    }

    // Rows of `arrays` under `bound`; the control's counters must stay as set.
    static std::vector<double> rows(const NepCalculator& calc, const test_support::BatchArrays& a,
                                    std::size_t bound) {
        const StructureBatch batch = a.view();
        std::vector<double> out(static_cast<std::size_t>(batch.n_atoms * calc.feature_count()));
        const auto control = std::make_shared<ComputeControl>();
        control->reset(-3);
        calc.compute(batch, out.data(), control, bound);
        EXPECT_EQ(control->completed(), 0);
        EXPECT_EQ(control->total(), -3);
        return out;
    }

    static std::string* path_;
};

std::string* NepBlocks::path_ = nullptr;

TEST_F(NepBlocks, RowsEqualTheStructuresOneByOne) {
    const auto arrays = random_batch();
    for (const std::int32_t threads : {0, 1, 2}) {
        const NepCalculator calc = calculator(threads);
        ASSERT_EQ(calc.feature_count(), 22);
        const std::vector<double> singles = test_support::rows_structure_by_structure(
            arrays, [&](const test_support::BatchArrays& one) {
                // No rows (and a batch of no atoms has no arrays to point to).
                return one.numbers.empty() ? std::vector<double>{} : rows(calc, one, 1 << 15);
            });
        ASSERT_EQ(singles.size(), arrays.numbers.size() * 22);
        EXPECT_GT(test_support::count_nonzero(singles), singles.size() / 2);
        for (const std::size_t bound :
             {std::size_t{1} << 15, std::size_t{1}, std::size_t{9}, std::size_t{200}}) {
            EXPECT_EQ(rows(calc, arrays, bound), singles)
                << "threads " << threads << " bound " << bound;
        }
    }
}

TEST_F(NepBlocks, ScratchReusedAcrossCallsOfDifferentSizes) {
    const auto arrays = random_batch();
    const auto small = test_support::structure_of(arrays, 2);
    const auto large = test_support::structure_of(arrays, 3);
    for (const std::int32_t threads : {0, 1}) {
        const NepCalculator calc = calculator(threads);
        const std::vector<double> small_rows = rows(calc, small, 1 << 15);
        const std::vector<double> large_rows = rows(calc, large, 1 << 15);
        const std::vector<double> batch_rows = rows(calc, arrays, 1 << 15);
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(rows(calc, large, 7), large_rows);
            EXPECT_EQ(rows(calc, small, 1 << 15), small_rows);
            EXPECT_EQ(rows(calc, arrays, 3), batch_rows);
            EXPECT_EQ(rows(calc, small, 2), small_rows);
        }
    }
}

// The kept storage stays between leases while it is small and is released at
// the end of a lease that left it large; a lease inside a lease gets storage
// of its own.
TEST(NepScratch, KeptWhileSmallReleasedWhenLarge) {
    const std::int32_t* kept = nullptr;
    {
        const NepScratchLease scratch;
        scratch->types.assign(1000, 1);
        kept = scratch->types.data();
        const NepScratchLease inner;
        EXPECT_NE(&*inner, &*scratch);
        EXPECT_TRUE(inner->types.empty());
    }
    {
        const NepScratchLease scratch;
        EXPECT_EQ(scratch->types.data(), kept);
        EXPECT_GE(scratch->types.capacity(), 1000u);
        scratch->types.resize(NepScratch::kKeptBytes / sizeof(std::int32_t) + 1);
    }
    const NepScratchLease scratch;
    EXPECT_EQ(scratch->types.capacity(), 0u);
}

}  // namespace
}  // namespace velnor
