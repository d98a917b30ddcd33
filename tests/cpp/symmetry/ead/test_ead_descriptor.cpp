// EAD in blocks of centres: the rows do not depend on the block bound, and
// the thread's kept workspace changes no row.
#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <thread>
#include <vector>

#include "batch_arrays.hpp"
#include "core/neighbor_blocks.hpp"
#include "core/structure_search.hpp"
#include "symmetry/ead/ead_descriptor.hpp"

namespace velnor {
namespace {

// Three structures of random atoms (numbers 1 to 30): a skewed cell, an empty
// one and a larger one, some atoms outside their cell.
test_support::BatchArrays three_structures(unsigned seed) {
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<int> z(1, 30);
    test_support::BatchArrays b;
    const auto random_number = [&](int) { return z(rng); };
    test_support::add_random_structure(b, rng, {5.1, 0.0, 0.0, 1.3, 4.7, 0.0, -0.8, 0.9, 5.5}, 23,
                                       random_number);
    test_support::add_random_structure(b, rng, {3.0, 0.0, 0.0, 0.0, 3.0, 0.0, 0.0, 0.0, 3.0}, 0,
                                       random_number);
    test_support::add_random_structure(b, rng, {7.0, 0.2, 0.1, 0.3, 6.0, -0.4, 0.5, 0.1, 4.0}, 50,
                                       random_number);
    return b;
}

EadOptions options(std::int32_t max_degree, double cutoff) {
    EadOptions o;
    o.max_degree = max_degree;
    o.cutoff = cutoff;
    o.eta = {0.5, 1.5};
    o.rs = {0.0, 1.0, 2.5};
    return o;
}

std::vector<double> rows(const StructureBatch& batch, const EadOptions& o,
                         std::size_t max_entries = kNeighborBlockEntries) {
    std::vector<double> out(static_cast<std::size_t>(batch.n_atoms * ead_row_width(o)), 0.0);
    compute_ead(batch, o, nullptr, out.data(), max_entries);
    return out;
}

TEST(EadBlocks, RowsDoNotDependOnTheBlockBound) {
    const auto arrays = three_structures(2);
    const StructureBatch batch = arrays.view();
    const EadOptions o = options(3, 4.0);
    const std::vector<double> whole = rows(batch, o, StructureSearch::kWholeRange);
    for (const std::size_t bound :
         {std::size_t{1}, std::size_t{37}, std::size_t{500}, kNeighborBlockEntries}) {
        EXPECT_EQ(rows(batch, o, bound), whole) << "bound " << bound;
    }
}

// Rows computed after a call with a higher degree and more neighbours (kept,
// grown workspace) equal those of a thread whose workspace is fresh.
TEST(EadBlocks, KeptWorkspaceGivesTheRowsOfAFreshOne) {
    const auto arrays = three_structures(6);
    const StructureBatch batch = arrays.view();
    const EadOptions o = options(2, 3.5);
    std::vector<double> fresh;
    std::thread([&] { fresh = rows(batch, o); }).join();
    (void)rows(batch, options(7, 5.0));
    EXPECT_EQ(rows(batch, o), fresh);
}

}  // namespace
}  // namespace velnor
