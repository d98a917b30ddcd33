// The calculator's walk over a batch: structure by structure, each in blocks
// of consecutive centres. Whatever the block bound and the fill mode, the rows
// are those of the structures computed one by one, every structure is counted
// once, and the kept scratch serves calls of any size in any order.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "batch_arrays.hpp"
#include "mlip4_test_files.hpp"
#include "potentials/mtp/mtp_calculator.hpp"
#include "potentials/mtp/mtp_scratch.hpp"

namespace velnor {
namespace {

// Two species in a skewed cell, an empty structure, a small cubic one and a
// denser one, with atoms on both sides of the cell faces.
test_support::BatchArrays random_batch() {
    std::mt19937_64 rng(11);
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

constexpr const char* kTwoSpeciesMlip2 = R"(MTP
version = 1.1.0
potential_name = two_species
species_count = 2
potential_tag =
radial_basis_type = RBChebyshev
	min_dist = 0.5
	max_dist = 3.5
	radial_basis_size = 3
	radial_funcs_count = 2
	radial_coeffs
		0-0
			{0.11, -0.21, 0.31}
			{0.05, 0.15, -0.25}
		0-1
			{-0.4, 0.2, 0.1}
			{0.3, 0.3, -0.3}
		1-0
			{0.7, -0.1, 0.05}
			{-0.2, 0.45, 0.12}
		1-1
			{0.9, 0.8, -0.6}
			{0.01, -0.02, 0.03}
alpha_moments_count = 8
alpha_index_basic_count = 6
alpha_index_basic = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, {1, 1, 1, 0}}
alpha_index_times_count = 3
alpha_index_times = {{2, 2, 1, 6}, {3, 3, 1, 6}, {4, 4, 1, 7}}
alpha_scalar_moments = 4
alpha_moment_mapping = {0, 1, 6, 7}
species_coeffs = {-1.5, -2.5}
moment_coeffs = {0.1, 0.2, 0.3, 0.4}
)";

struct ModelCase {
    const char* name;
    std::string text;       ///< potential file contents; empty: the built-in descriptor
    const char* extension;  ///< of the potential file
};

class MtpBlocks : public testing::TestWithParam<ModelCase> {
protected:
    void SetUp() override {
        const ModelCase& c = GetParam();
        if (!c.text.empty()) {
            // One file per process: ctest runs each test in a process of its own, side by side.
            path_ = testing::TempDir() + "velnor_mtp_blocks_" + std::to_string(::getpid()) + "_" +
                    c.name + c.extension;
            std::ofstream(path_, std::ios::binary) << c.text;
        }
    }
    void TearDown() override {
        if (!path_.empty()) {
            std::remove(path_.c_str());
        }
    }

    MtpCalculator calculator(std::int32_t threads) const {
        MtpOptions o;
        o.species = {1, 8};
        o.potential_path = path_;
        o.max_dist = 3.5;
        o.radial_basis_size = 3;
        o.radial_funcs_count = 2;
        o.max_rank = 3;
        o.num_threads = threads;
        return MtpCalculator(o);
    }

    // Rows of `arrays` under `bound`, and the control's count after the call.
    static std::vector<double> rows(const MtpCalculator& calc, const test_support::BatchArrays& a,
                                    std::size_t bound, std::int64_t* completed = nullptr) {
        const StructureBatch batch = a.view();
        std::vector<double> out(static_cast<std::size_t>(batch.n_atoms * calc.feature_count()));
        const auto control = std::make_shared<ComputeControl>();
        calc.compute(batch, out.data(), calc.feature_count(), control, bound);
        if (completed != nullptr) {
            *completed = control->completed();
        }
        return out;
    }

private:
    std::string path_;
};

// Every block bound, down to one centre per block, and both fills give the
// rows of the structures computed one by one, each structure counted once.
TEST_P(MtpBlocks, RowsEqualTheStructuresOneByOne) {
    const auto arrays = random_batch();
    for (const std::int32_t threads : {0, 1}) {
        const MtpCalculator calc = calculator(threads);
        const auto width = static_cast<std::size_t>(calc.feature_count());
        const std::vector<double> singles = test_support::rows_structure_by_structure(
            arrays, [&](const test_support::BatchArrays& one) {
                // No rows (and a batch of no atoms has no arrays to point to).
                return one.numbers.empty() ? std::vector<double>{} : rows(calc, one, 1 << 15);
            });
        ASSERT_EQ(singles.size(), arrays.numbers.size() * width);
        EXPECT_TRUE(test_support::any_nonzero(singles));
        for (const std::size_t bound :
             {std::size_t{1} << 15, std::size_t{1}, std::size_t{9}, std::size_t{200}}) {
            std::int64_t completed = -1;
            EXPECT_EQ(rows(calc, arrays, bound, &completed), singles)
                << "threads " << threads << " bound " << bound;
            EXPECT_EQ(completed, 4) << "threads " << threads << " bound " << bound;
        }
    }
}

// Calls of different sizes in turn on one thread reuse its scratch; a larger
// structure after a smaller one (and back) finds nothing left of the other.
TEST_P(MtpBlocks, ScratchReusedAcrossCallsOfDifferentSizes) {
    const auto arrays = random_batch();
    const auto small = test_support::structure_of(arrays, 2);
    const auto large = test_support::structure_of(arrays, 3);
    const MtpCalculator calc = calculator(0);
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

std::string mlip4_two_species() {
    mlip4_test::PotentialText p;
    p.species = "[1, 8]";
    p.radial = R"(["RadialBasisChebyshev", {"basis_size": 3, "mindist": 0.5, "maxdist": 3.5}])";
    p.basis = "[[0, 0], [1, 0], [0, 2]]";
    return p.text();
}

INSTANTIATE_TEST_SUITE_P(Models, MtpBlocks,
                         testing::Values(ModelCase{"builtin", "", ""},
                                         ModelCase{"mlip2", kTwoSpeciesMlip2, ".mtp"},
                                         ModelCase{"mlip4", mlip4_two_species(), ".json"}),
                         [](const testing::TestParamInfo<ModelCase>& info) {
                             return std::string(info.param.name);
                         });

// The kept storage stays between leases while it is small and is released at
// the end of a lease that left it large; a lease inside a lease gets storage
// of its own.
TEST(MtpScratch, KeptWhileSmallReleasedWhenLarge) {
    const std::int32_t* kept = nullptr;
    {
        const MtpScratchLease scratch;
        scratch->species.assign(1000, 3);
        kept = scratch->species.data();
        const MtpScratchLease inner;
        EXPECT_NE(&*inner, &*scratch);
        EXPECT_TRUE(inner->species.empty());
    }
    {
        const MtpScratchLease scratch;
        EXPECT_EQ(scratch->species.data(), kept);
        EXPECT_GE(scratch->species.capacity(), 1000u);
        scratch->species.resize(MtpScratch::kKeptBytes / sizeof(std::int32_t) + 1);
    }
    const MtpScratchLease scratch;
    EXPECT_EQ(scratch->species.capacity(), 0u);
}

}  // namespace
}  // namespace velnor
