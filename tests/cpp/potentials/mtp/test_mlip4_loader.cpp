/*
 * Loads complete potentials from temporary files and checks the error messages, the resulting
 * fields and the limits that are still accepted. Texts built from PotentialText start as a valid
 * potential and have selected fragments replaced, so a failure comes from the edit. load_error
 * turns the outcome into a message for the case table, while load_text returns the model or lets
 * the exception through for tests that need its type. Several limits are checked from both sides,
 * with the rejected value in the table and the accepted one in AcceptedBoundaries.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>

#include "mlip4_test_files.hpp"

namespace velnor {
namespace {

using mlip4_test::load_error;
using mlip4_test::load_text;
using mlip4_test::PotentialText;

// Applies the edit to a fresh default, so cases cannot affect one another. The fixed parameter
// type lets callers pass short lambdas that take auto&.
PotentialText with(const std::function<void(PotentialText&)>& edit) {
    PotentialText p;
    edit(p);
    return p;
}

// Takes the members without their outer braces, so a case can leave one out or give it the wrong
// kind.
std::string cheb(const std::string& params) {
    return R"(["RadialBasisChebyshev", {)" + params + "}]";
}

struct LoadCase {
    std::string name;
    std::string text;
    std::string message;
};

class Mlip4LoadError : public ::testing::TestWithParam<LoadCase> {};

TEST_P(Mlip4LoadError, Message) { EXPECT_EQ(load_error(GetParam().text), GetParam().message); }

// Messages shared by several cases. One text may cover different causes: kRadialParams stands for
// a basis size, a distance order or a negative distance that is out of bounds.
const std::string kRoot = "MLIP-4 potential JSON must be an object or [class, object]";
const std::string kNumber = "MLIP-4 JSON value is not a finite number";
const std::string kRadialParams = "invalid MLIP-4 radial basis parameters";
const std::string kDamped = "invalid MLIP-4 RadialBasisVdwDamped parameters";
const std::string kSquare = "MLIP-4 basis function has a nonsquare tensor matrix";

// A basis entry for W tensors holds W radial indices followed by a W by W matrix, so its length
// must be W * (W + 1): 2, 6, 12 and so on. Five integers or none fit no W. In [0, 0, 1, 1, 0, 1]
// the matrix rows are 1 1 and 0 1, which is not symmetric. In [0, 0, 1, 2, 2, 2] the rows are 1 2
// and 2 2, so two indices would be contracted on a tensor of rank 1.
std::vector<LoadCase> load_cases() {
    const std::string valid = PotentialText{}.text();
    // The order of checks shows where two faults meet: no_species has both top-level objects
    // empty, and the pair descriptor's missing key is the one reported. For missing_lower_moment
    // the two spaces in the expected text are part of the comparison. The three values in
    // params_short are one fewer than the default basis needs.
    return {
        {"syntax", "{\"a\": }", "invalid MLIP-4 JSON at byte 6: expected a number"},
        {"root_empty_array", "[]", kRoot},
        {"root_three", "[\"c\", " + valid + ", 1]", kRoot},
        {"root_number_class", "[1, " + valid + "]", kRoot},
        {"root_number", "3", kRoot},
        {"no_pair", "{\"mtp_basis\": {}}", "MLIP-4 JSON is missing key 'pair_descriptor_pot'"},
        {"no_mtp", "{\"pair_descriptor_pot\": {}}", "MLIP-4 JSON is missing key 'mtp_basis'"},
        {"no_species", "{\"pair_descriptor_pot\": {}, \"mtp_basis\": {}}",
         "MLIP-4 JSON is missing key 'species_order'"},
        {"species_fraction", with([](auto& p) { p.species = "[1.5]"; }).text(),
         "MLIP-4 JSON value is not an integer"},
        {"params_string", with([](auto& p) { p.params = "[1, \"a\"]"; }).text(), kNumber},
        {"hypers_string", with([](auto& p) { p.pair_extra = ", \"hypers\": [\"a\"]"; }).text(),
         kNumber},
        {"radial_one_item", with([](auto& p) { p.radial = "[\"RadialBasisChebyshev\"]"; }).text(),
         "invalid MLIP-4 radial_basis JSON"},
        {"radial_object", with([](auto& p) { p.radial = "{}"; }).text(),
         "invalid MLIP-4 radial_basis JSON"},
        {"radial_class_number", with([](auto& p) { p.radial = "[1, {}]"; }).text(),
         "MLIP-4 JSON value is not a string"},
        {"no_basis_size",
         with([](auto& p) { p.radial = cheb("\"mindist\": 0, \"maxdist\": 1"); }).text(),
         "MLIP-4 JSON is missing key 'basis_size'"},
        {"mindist_string", with([](auto& p) {
                               // The quoted zero must be refused, not converted to a number.
                               p.radial = cheb(R"("basis_size": 2, "mindist": "0", "maxdist": 1)");
                           }).text(),
         kNumber},
        {"damped_size_3", with([](auto& p) {
                              // A size of 3 is one above the largest that AcceptedBoundaries loads
                              // for this class.
                              p.radial =
                                  R"(["RadialBasisVdwDamped", {"basis_size": 3, "cutoff": 5}])";
                          }).text(),
         kDamped},
        {"damped_cutoff_0", with([](auto& p) {
                                p.radial =
                                    R"(["RadialBasisVdwDamped", {"basis_size": 1, "cutoff": 0}])";
                            }).text(),
         kDamped},
        {"damped_short_params",
         with([](auto& p) {
             // A params array that is present but too short is an error, while leaving it out is
             // allowed, as AcceptedBoundaries does.
             p.radial =
                 R"(["RadialBasisVdwDamped", {"basis_size": 1, "cutoff": 5, "params": [1]}])";
         }).text(),
         kDamped},
        {"damped_no_cutoff",
         with([](auto& p) { p.radial = R"(["RadialBasisVdwDamped", {"basis_size": 1}])"; }).text(),
         "MLIP-4 JSON is missing key 'cutoff'"},
        {"basis_size_22", with([](auto& p) {
                              // 22 is the first size rejected; 21 loads. The next two cases repeat
                              // this for the other classes, with mindist at 1 so that no distance
                              // check can fire instead.
                              p.radial = cheb(R"("basis_size": 22, "mindist": 0, "maxdist": 4)");
                          }).text(),
         kRadialParams},
        {"vdw_basis_size_22",
         with([](auto& p) {
             p.radial = R"(["RadialBasisVdw", {"basis_size": 22, "mindist": 1, "maxdist": 4}])";
         }).text(),
         kRadialParams},
        {"cinf_basis_size_22",
         with([](auto& p) {
             p.radial = R"(["RadialBasisCinf", {"basis_size": 22, "mindist": 1, "maxdist": 4}])";
         }).text(),
         kRadialParams},
        {"mindist_equal", with([](auto& p) {
                              // Equal distances leave an empty interval, so mindist must be
                              // strictly smaller than maxdist.
                              p.radial = cheb(R"("basis_size": 2, "mindist": 4, "maxdist": 4)");
                          }).text(),
         kRadialParams},
        {"mindist_negative", with([](auto& p) {
                                 p.radial = cheb(R"("basis_size": 2, "mindist": -1, "maxdist": 4)");
                             }).text(),
         kRadialParams},
        {"vdw_mindist_0",
         with([](auto& p) {
             // Zero is a valid mindist for RadialBasisChebyshev, so this class needs a check and a
             // message of its own.
             p.radial = R"(["RadialBasisVdw", {"basis_size": 2, "mindist": 0, "maxdist": 4}])";
         }).text(),
         "RadialBasisVdw requires mindist > 0"},
        {"unknown_class",
         with([](auto& p) {
             p.radial = R"(["RadialBasisFoo", {"basis_size": 2, "mindist": 0, "maxdist": 4}])";
         }).text(),
         "unsupported native MLIP-4 radial basis JSON class"},
        {"unknown_class_size_0",
         with([](auto& p) {
             // The class is just as unknown as in the previous case, but the size of 0 is
             // reported, which fixes the order: parameters are checked before the class name.
             p.radial = R"(["RadialBasisFoo", {"basis_size": 0, "mindist": 0, "maxdist": 4}])";
         }).text(),
         kRadialParams},
        {"orth_number", with([](auto& p) { p.orth = "1"; }).text(),
         "MLIP-4 JSON value is not a boolean"},
        {"entry_number", with([](auto& p) { p.basis = "[1]"; }).text(),
         "MLIP-4 mtp_basis entry must be an integer array"},
        {"entry_fraction", with([](auto& p) { p.basis = "[[0, 1.5]]"; }).text(),
         "MLIP-4 JSON value is not an integer"},
        {"entry_five", with([](auto& p) { p.basis = "[[0, 1, 1, 1, 1]]"; }).text(), kSquare},
        {"entry_empty", with([](auto& p) { p.basis = "[[]]"; }).text(), kSquare},
        {"entry_negative", with([](auto& p) { p.basis = "[[0, -1]]"; }).text(),
         "MLIP-4 basis function contains a negative index"},
        {"entry_asymmetric", with([](auto& p) { p.basis = "[[0, 0, 1, 1, 0, 1]]"; }).text(),
         "MLIP-4 basis function has an asymmetric contraction matrix"},
        {"entry_overcontracted", with([](auto& p) { p.basis = "[[0, 0, 1, 2, 2, 2]]"; }).text(),
         "MLIP-4 basis function contracts more indices than a tensor's rank"},
        {"entry_twenty_tensors", with([](auto& p) {
                                     // Builds 420 zeros, and 420 = 20 * 21, so the length is valid
                                     // for twenty tensors. The entry thus gets past the shape
                                     // check and is stopped by the planning limit.
                                     p.basis = "[[" + [] {
                                         std::string s = "0";
                                         for (int i = 1; i < 420; ++i)
                                             s += ", 0";
                                         return s;
                                     }() + "]]";
                                 }).text(),
         "MLIP-4 basis is too large to plan"},
        {"radial_index_beyond_params", with([](auto& p) { p.basis = "[[2147483647, 0]]"; }).text(),
         "MLIP-4 MTP params is shorter than the parsed descriptor basis"},
        {"huge_rank", with([](auto& p) { p.basis = "[[0, 0], [0, 1000000]]"; }).text(),
         "MLIP-4 basis is too large to compile"},
        {"missing_lower_moment", with([](auto& p) { p.basis = "[[0, 0, 2, 2, 2, 2]]"; }).text(),
         "map::at:  key not found"},
        {"params_short", with([](auto& p) { p.params = "[0, 0, 0]"; }).text(),
         "MLIP-4 MTP params is shorter than the parsed descriptor basis"},
    };
}

// The names become part of the GoogleTest names, so they must be unique and limited to letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Mlip4LoadError, ::testing::ValuesIn(load_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(Mlip4Loader, ErrorKinds) {
    // Same input as missing_lower_moment; the table compares only text, so the exception type is
    // checked here.
    EXPECT_THROW(load_text(with([](auto& p) { p.basis = "[[0, 0, 2, 2, 2, 2]]"; }).text()),
                 std::out_of_range);
    EXPECT_THROW(load_text(with([](auto& p) { p.orth = "0"; }).text()), std::invalid_argument);
    // The optional is assigned only if the load returns, so it must still be empty after the
    // exception.
    std::optional<Mlip4Model> model;
    try {
        model = load_mlip4_model("/nonexistent/potential.json");
        FAIL();
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(),
                     "cannot open MLIP-4 JSON potential '/nonexistent/potential.json'");
    }
    EXPECT_FALSE(model.has_value());
}

TEST(Mlip4Loader, FieldsAndLayout) {
    PotentialText p;
    p.species = "[14, 8]";
    // Only the first hyper is read, as the scaling. The string after it causes no error, although
    // the hypers_string case rejects one in first place. The unknown key is ignored.
    p.pair_extra = ", \"hypers\": [0.75, \"ignored\"], \"other\": 1";
    p.basis = "[[0, 0, 1, 1, 1, 1], [0, 0], [1, 0], [0, 0], [0, 0, 1, 1, 1, 1]]";
    const auto model = load_text(p.text());
    EXPECT_EQ(model->species_count, 2);
    EXPECT_EQ(model->species_order, (std::vector<std::int32_t>{14, 8}));
    EXPECT_EQ(model->scaling, 0.75);
    EXPECT_EQ(model->radial_basis_type, "RadialBasisChebyshev");
    EXPECT_EQ(model->radial_basis_size, 2);
    EXPECT_EQ(model->min_dist, 0.5);
    EXPECT_EQ(model->max_dist, 4.0);
    EXPECT_EQ(model->max_dist_sq, 16.0);
    // One more than the highest radial index in the basis, which is 1 from the entry [1, 0].
    EXPECT_EQ(model->radial_funcs_count, 2);
    // With two species only 2 * 2 * 2 * 2 + 2 + 3 = 21 coefficients are needed; the surplus is
    // kept, not trimmed or rejected.
    EXPECT_EQ(model->params.size(), 400U);
    // Sorted, duplicates dropped; W = 2 read from six integers.
    ASSERT_EQ(model->basis_functions.size(), 3U);
    // Comparing the integers alone would put the six-integer entry second, right after [0, 0].
    // Here it comes last, so narrower functions sort before wider ones.
    EXPECT_EQ(model->basis_functions[0].entries, (std::vector<std::int32_t>{0, 0}));
    EXPECT_EQ(model->basis_functions[1].entries, (std::vector<std::int32_t>{1, 0}));
    EXPECT_EQ(model->basis_functions[2].width, 2);
    EXPECT_EQ(model->outputs.size(), 3U);
}

TEST(Mlip4Loader, RootFormsAndPairKeys) {
    PotentialText p;
    const auto bare = load_text(p.text());
    // The class name in the wrapped form is not one the loader has to recognise by its radial
    // type; both forms must give the same coefficients and outputs.
    const auto wrapped = load_text("[\"MTP\", " + p.text() + "]");
    EXPECT_EQ(bare->params, wrapped->params);
    EXPECT_EQ(bare->outputs, wrapped->outputs);
    EXPECT_EQ(bare->scaling, 1.0);
    // PairDescriptorPot wins over pair_descriptor_pot.
    const std::string both =
        R"({"PairDescriptorPot": {"species_order": [5], "params": [1, 2, 3, 4, 5, 6], "radial_basis": )"
        R"(["RadialBasisChebyshev", {"basis_size": 1, "mindist": 0, "maxdist": 2}]},)"
        R"( "pair_descriptor_pot": {"species_order": [6]}, "mtp_basis": {"is_orth": false, "basis_functions": [[0, 0]]}})";
    // The other object has neither params nor radial_basis, so the load would fail if it were
    // chosen or consulted for them.
    const auto model = load_text(both);
    EXPECT_EQ(model->species_order, (std::vector<std::int32_t>{5}));
    // Empty hypers, and a value of the wrong kind where an array belongs, read as empty.
    p.pair_extra = ", \"hypers\": []";
    EXPECT_EQ(load_text(p.text())->scaling, 1.0);
    p.pair_extra = ", \"hypers\": 3";
    EXPECT_EQ(load_text(p.text())->scaling, 1.0);
    // An object in place of the basis array gives a model without outputs, not an error.
    p.basis = "{}";
    EXPECT_TRUE(load_text(p.text())->outputs.empty());
}

TEST(Mlip4Loader, AcceptedBoundaries) {
    // Holds the largest accepted sizes, a mindist of 0 where the class allows it, and a narrow
    // interval from 3.8 to 4.
    for (const char* radial :
         {R"(["RadialBasisChebyshev", {"basis_size": 21, "mindist": 0, "maxdist": 4}])",
          R"(["RadialBasisVdw", {"basis_size": 21, "mindist": 1, "maxdist": 4}])",
          R"(["RadialBasisCinf", {"basis_size": 21, "mindist": 0, "maxdist": 4}])",
          R"(["RadialBasisCinf", {"basis_size": 3, "mindist": 3.8, "maxdist": 4}])",
          R"(["RadialBasisVdwDamped", {"basis_size": 2, "cutoff": 6}])"}) {
        PotentialText p;
        p.radial = radial;
        // Gives 101 coefficients after 2000 blanks. Even a basis size of 21 needs only 21 + 1 + 1
        // = 23, so a short array cannot be the cause if a load fails here.
        p.params = "[" + std::string(2 * 1000, ' ') + "0" + [] {
            std::string s;
            for (int i = 0; i < 100; ++i)
                s += ", 0.5";
            return s;
        }() + "]";
        EXPECT_NO_THROW(load_text(p.text())) << radial;
    }
    // S S R B + S + outputs = 1 * 1 * 1 * 2 + 1 + 1 coefficients are exactly enough.
    PotentialText p;
    // The params_short case has one value fewer and must fail, so together they fix the limit
    // exactly.
    p.params = "[0, 0, 0, 0]";
    EXPECT_NO_THROW(load_text(p.text()));
}

}  // namespace
}  // namespace velnor
