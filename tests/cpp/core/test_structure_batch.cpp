/*
 * Checks how flat arrays become a StructureBatch, which fault the validators report first, and how
 * species lists turn into indices. BatchData owns the arrays and hands out views of them,
 * cubic_batch fills it with valid values, and tests then damage a few of them. message_of turns a
 * thrown std::invalid_argument into its text, with an empty string for no throw. Where two faults
 * are planted together, the expected text pins the order of the checks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/structure_batch.hpp"

namespace velnor {
namespace {

// A small editable batch: arrays owned here, view rebuilt on demand.
struct BatchData {
    // Positions take 3 values per atom, cells 9 and pbc 3 per structure, and offsets one entry
    // more than there are structures.
    std::vector<std::int32_t> numbers;
    std::vector<double> positions;
    std::vector<double> cells;
    std::vector<std::int32_t> pbc;
    std::vector<std::int64_t> offsets;

    // The view points into these vectors and takes its lengths from their current sizes, so take
    // it again after an edit that resizes or reallocates one, and don't let it outlive this
    // object.
    StructureBatch view() const {
        return make_structure_batch({numbers.data(), {std::int64_t(numbers.size())}},
                                    {positions.data(), {std::int64_t(positions.size() / 3), 3}},
                                    {cells.data(), {std::int64_t(cells.size() / 9), 3, 3}},
                                    {pbc.data(), {std::int64_t(pbc.size() / 3), 3}},
                                    {offsets.data(), {std::int64_t(offsets.size())}});
    }
};

// Offsets must not be empty, since the last one gives the atom count. {0, 2, 2, 5} makes 3
// structures and 5 atoms with structure 1 empty; {0} makes no structures and no atoms.
BatchData cubic_batch(std::vector<std::int64_t> offsets) {
    BatchData b;
    b.offsets = offsets;
    const std::int64_t structures = std::int64_t(offsets.size()) - 1;
    const std::int64_t atoms = offsets.back();
    b.numbers.assign(atoms, 1);
    for (std::int64_t i = 0; i < atoms; ++i) {
        b.positions.insert(b.positions.end(), {0.1 * i, 0.2, 0.3});
    }
    for (std::int64_t s = 0; s < structures; ++s) {
        b.cells.insert(b.cells.end(), {5, 0, 0, 0, 5, 0, 0, 0, 5});
        b.pbc.insert(b.pbc.end(), {1, 1, 1});
    }
    return b;
}

// Another exception type is not caught here and fails the calling test.
std::string message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

// The edit damages a valid batch, and an empty text means the validator accepts the result. The
// two texts differ where the validators check in another order or where only the second looks at
// numbers.
struct CheckCase {
    const char* name;
    std::function<void(BatchData&)> edit;
    const char* general;  // validate_structure_batch
    const char* numbers;  // validate_structure_batch_and_numbers
};

class BatchChecks : public ::testing::TestWithParam<CheckCase> {};

TEST_P(BatchChecks, FirstFailureMessage) {
    BatchData b = cubic_batch({0, 2, 2, 5});
    GetParam().edit(b);
    EXPECT_EQ(message_of([&] { validate_structure_batch(b.view()); }), GetParam().general);
    EXPECT_EQ(message_of([&] { validate_structure_batch_and_numbers(b.view()); }),
              GetParam().numbers);
}

const double kNaN = std::nan("");

// {0, 3, 2, 5} still ends at the atom count, so only its order is wrong. {0, 4, 3, 4} also ends
// short of 5 atoms: the general validator reports the order, the one with numbers the coverage.
// Each case's name becomes part of its test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, BatchChecks,
    ::testing::Values(
        CheckCase{"valid_with_empty_structure", [](BatchData&) {}, "", ""},
        CheckCase{"decreasing_offsets", [](BatchData& b) { b.offsets = {0, 3, 2, 5}; },
                  "offsets must be monotonic", "offsets must be monotonic"},
        CheckCase{"offsets_past_end", [](BatchData& b) { b.offsets = {0, 2, 2, 4}; },
                  "offsets do not describe the flattened arrays",
                  "offsets do not describe the flattened arrays"},
        CheckCase{"monotonic_fault_and_bad_cover", [](BatchData& b) { b.offsets = {0, 4, 3, 4}; },
                  "offsets must be monotonic", "offsets do not describe the flattened arrays"},
        CheckCase{"partial_pbc_with_singular_cell",
                  [](BatchData& b) {
                      // Flag 5 and cell values 9 to 17 belong to structure 1, which has no atoms
                      // but is checked all the same, its periodicity before its cell.
                      b.pbc[5] = 0;
                      std::fill(b.cells.begin() + 9, b.cells.begin() + 18, 0.0);
                  },
                  "only fully periodic structures are supported",
                  "only fully periodic structures are supported"},
        CheckCase{"pbc_flag_two", [](BatchData& b) { b.pbc[0] = 2; },
                  "only fully periodic structures are supported",
                  "only fully periodic structures are supported"},
        CheckCase{"nan_cell_entry", [](BatchData& b) { b.cells[13] = kNaN; },
                  "cell matrix is singular", "cell matrix is singular"},
        CheckCase{"zero_atomic_number", [](BatchData& b) { b.numbers[3] = 0; }, "",
                  "atomic numbers must be positive"},
        CheckCase{"number_before_position",
                  [](BatchData& b) {
                      // The faults sit in atom 0's number and atom 1's y coordinate (4 = 3 * 1 +
                      // 1). The validator with numbers reports the one on the lower atom.
                      b.numbers[0] = 0;
                      b.positions[4] = kNaN;
                  },
                  "positions must be finite", "atomic numbers must be positive"},
        CheckCase{"position_before_number",
                  [](BatchData& b) {
                      // With the faults swapped, atom 0's position comes before atom 1's number.
                      b.positions[0] = kNaN;
                      b.numbers[1] = 0;
                  },
                  "positions must be finite", "positions must be finite"},
        CheckCase{"infinite_position", [](BatchData& b) { b.positions[14] = -INFINITY; },
                  "positions must be finite", "positions must be finite"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BatchChecks, ZeroStructuresAcceptedWhateverTheAtoms) {
    BatchData b = cubic_batch({0});
    // With no structures, neither the bad numbers, the NaN nor offsets that end at 0 for 3 atoms
    // are reported.
    b.numbers = {0, -3, 7};
    b.positions = {kNaN, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_NO_THROW(validate_structure_batch(b.view()));
    EXPECT_NO_THROW(validate_structure_batch_and_numbers(b.view()));
}

TEST(BatchChecks, HeaderFaults) {
    StructureBatch negative;
    // Null offsets give a different message from the other arrays, which the second batch leaves
    // at their defaults.
    negative.offsets = nullptr;
    EXPECT_EQ(message_of([&] { validate_structure_batch(negative); }), "invalid structure batch");
    const std::int64_t offsets[2] = {0, 0};
    StructureBatch nulls;
    nulls.offsets = offsets;
    nulls.n_structures = 1;
    EXPECT_EQ(message_of([&] { validate_structure_batch_and_numbers(nulls); }),
              "structure batch contains null arrays");
}

TEST(MakeStructureBatch, ShapeAndLengthMessages) {
    const double d[9] = {};
    const std::int32_t i[3] = {};
    const std::int64_t o[2] = {0, 1};
    // The same buffers serve each call, so the shapes alone decide the result.
    auto make = [&](std::vector<std::int64_t> ns, std::vector<std::int64_t> ps,
                    std::vector<std::int64_t> cs, std::vector<std::int64_t> bs,
                    std::vector<std::int64_t> os) {
        return message_of(
            [&] { make_structure_batch({i, ns}, {d, ps}, {d, cs}, {i, bs}, {o, os}); });
    };
    EXPECT_EQ(make({1}, {1, 3}, {1, 3, 3}, {1, 3}, {2}), "");
    // Shape faults in turn: no offsets, numbers of rank 2, positions with 2 columns, cells
    // flattened to 9, pbc of rank 1.
    EXPECT_EQ(make({1}, {1, 3}, {1, 3, 3}, {1, 3}, {0}), "invalid StructureBatch array shapes");
    EXPECT_EQ(make({1, 1}, {1, 3}, {1, 3, 3}, {1, 3}, {2}), "invalid StructureBatch array shapes");
    EXPECT_EQ(make({1}, {1, 2}, {1, 3, 3}, {1, 3}, {2}), "invalid StructureBatch array shapes");
    EXPECT_EQ(make({1}, {1, 3}, {1, 9}, {1, 3}, {2}), "invalid StructureBatch array shapes");
    EXPECT_EQ(make({1}, {1, 3}, {1, 3, 3}, {3}, {2}), "invalid StructureBatch array shapes");
    // From here the shapes are valid but the counts disagree: 2 numbers for 1 position, then 2
    // cells and 2 pbc rows for the one structure that 2 offsets describe.
    EXPECT_EQ(make({2}, {1, 3}, {1, 3, 3}, {1, 3}, {2}),
              "StructureBatch arrays have inconsistent lengths");
    EXPECT_EQ(make({1}, {1, 3}, {2, 3, 3}, {1, 3}, {2}),
              "StructureBatch arrays have inconsistent lengths");
    EXPECT_EQ(make({1}, {1, 3}, {1, 3, 3}, {2, 3}, {2}),
              "StructureBatch arrays have inconsistent lengths");
}

TEST(SpeciesChecks, MessagesInOrder) {
    BatchData b = cubic_batch({0, 2});
    b.numbers = {8, 1};
    EXPECT_EQ(message_of([&] { validate_batch_species(b.view(), {1, 8}); }), "");
    // Number 8 is missing from this list too, so the duplicate check comes first.
    EXPECT_EQ(message_of([&] { validate_batch_species(b.view(), {6, 1, 6}); }),
              "species must not contain duplicates");
    EXPECT_EQ(message_of([&] { validate_batch_species(b.view(), {1}); }),
              "batch contains an atomic number outside calculator species");
    // Both numbers are outside the empty list, yet the sign is what gets reported.
    b.numbers = {-1, 8};
    EXPECT_EQ(message_of([&] { validate_batch_species(b.view(), {}); }),
              "atomic numbers must be positive");
    // The list is checked even when there are no atoms to look up.
    BatchData empty = cubic_batch({0});
    EXPECT_EQ(message_of([&] { validate_batch_species(empty.view(), {6, 1, 6}); }),
              "species must not contain duplicates");
}

TEST(SpeciesMap, IndicesFollowListOrder) {
    // The list is unsorted to show that an index is the place in the list, not the rank of the
    // number.
    const SpeciesMap map = build_species_map({8, 1, 26});
    EXPECT_EQ(map.index_of(8), 0);
    EXPECT_EQ(map.index_of(1), 1);
    EXPECT_EQ(map.index_of(26), 2);
    EXPECT_FALSE(map.index_of(6).has_value());
}

TEST(SingleStructureView, PointsIntoStructure) {
    const BatchData b = cubic_batch({0, 2, 2, 5});
    std::int64_t local[2];
    // Structure 2 starts at atom 2, hence 2 in numbers, 2 * 3 in positions, 2 * 9 in cells and 2 *
    // 3 in pbc. The local pair makes room for offsets rebased to {0, 3}, as the batch itself holds
    // 2 and 5.
    const StructureBatch view = single_structure_view(b.view(), 2, local);
    EXPECT_EQ(view.n_structures, 1);
    EXPECT_EQ(view.n_atoms, 3);
    EXPECT_EQ(view.numbers, b.numbers.data() + 2);
    EXPECT_EQ(view.positions, b.positions.data() + 6);
    EXPECT_EQ(view.cells, b.cells.data() + 18);
    EXPECT_EQ(view.pbc, b.pbc.data() + 6);
    EXPECT_EQ(view.offsets[0], 0);
    EXPECT_EQ(view.offsets[1], 3);
}

TEST(AtomSpeciesIndices, ListOrderAndMinusOneOutside) {
    const SpeciesMap map = build_species_map({14, 8});
    const std::int32_t numbers[] = {8, 14, 8, 1, 14};
    // Seven old values show that the output shrinks to the range instead of keeping a stale tail.
    std::vector<std::int32_t> out = {7, 7, 7, 7, 7, 7, 7};
    // The range is half-open: atoms 1 to 3 hold 14, 8 and 1, which give 0, 1 and -1.
    atom_species_indices(numbers, 1, 4, map, out);
    EXPECT_EQ(out, (std::vector<std::int32_t>{0, 1, -1}));
    atom_species_indices(numbers, 2, 2, map, out);
    EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace velnor
