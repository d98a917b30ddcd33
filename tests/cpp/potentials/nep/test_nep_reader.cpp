/*
 * Checks how NEP model text becomes numbers and tables, from single tokens up to a whole file. The
 * token tests fix which spellings are accepted and the exact error text, and further tests cover
 * size products and element symbols. The load tests write a model to a temporary file and compare
 * the resulting fields, including the reordered coefficient tables, with values worked out from
 * the file order.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "potentials/nep/nep_reader.hpp"

namespace velnor {
namespace {

// value is not looked at when ok is false.
struct IntCase {
    const char* token;
    bool ok;
    std::int32_t value;
};

class NepParseInt : public ::testing::TestWithParam<IntCase> {};

// A refused token must be named in the message together with the caller's label, so that a user
// can find it in the model file.
TEST_P(NepParseInt, WholeTokenInt32) {
    const IntCase c = GetParam();
    if (c.ok) {
        EXPECT_EQ(parse_nep_int(c.token, "radial n_max"), c.value);
    } else {
        try {
            parse_nep_int(c.token, "radial n_max");
            FAIL() << c.token;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), std::string("invalid radial n_max: ") + c.token);
        }
    }
}

// The whole token has to be a decimal integer: "4.0" and "1e3" are refused although their values
// are whole, and "0x10" is refused although the real parser below takes hexadecimal.
INSTANTIATE_TEST_SUITE_P(
    Tokens, NepParseInt,
    ::testing::Values(IntCase{"0", true, 0}, IntCase{"+7", true, 7}, IntCase{"-12", true, -12},
                      IntCase{"007", true, 7}, IntCase{"2147483647", true, 2147483647},
                      IntCase{"-2147483648", true, std::numeric_limits<std::int32_t>::min()},
                      IntCase{"2147483648", false, 0}, IntCase{"-2147483649", false, 0},
                      IntCase{"99999999999999999999999", false, 0}, IntCase{"4.0", false, 0},
                      IntCase{"1e3", false, 0}, IntCase{"", false, 0}, IntCase{"+", false, 0},
                      IntCase{"+-5", false, 0}, IntCase{"--5", false, 0}, IntCase{"5x", false, 0},
                      IntCase{"0x10", false, 0}));

struct RealCase {
    const char* token;
    bool ok;
    double value;
};

class NepParseReal : public ::testing::TestWithParam<RealCase> {};

TEST_P(NepParseReal, WholeTokenFiniteDouble) {
    const RealCase c = GetParam();
    if (c.ok) {
        EXPECT_EQ(parse_nep_real(c.token, "NEP parameter"), c.value);
    } else {
        try {
            parse_nep_real(c.token, "NEP parameter");
            FAIL() << c.token;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), std::string("invalid NEP parameter: ") + c.token);
        }
    }
}

// Underflow is an error here: 1e-400 is refused, unlike in decimal_to_real of the MTP reader,
// which turns it into zero. The words for infinity and NaN are refused as well as values that
// overflow.
INSTANTIATE_TEST_SUITE_P(
    Tokens, NepParseReal,
    ::testing::Values(RealCase{"1.5", true, 1.5}, RealCase{"-2e-3", true, -2e-3},
                      RealCase{"+.5", true, 0.5}, RealCase{"5.", true, 5.0},
                      RealCase{"0x1p-2", true, 0.25},
                      RealCase{"1.7976931348623157e308", true, 1.7976931348623157e308},
                      RealCase{"1e309", false, 0}, RealCase{"-1e309", false, 0},
                      RealCase{"1e-400", false, 0}, RealCase{"nan", false, 0},
                      RealCase{"inf", false, 0}, RealCase{"-Infinity", false, 0},
                      RealCase{"1,5", false, 0}, RealCase{"1.5.", false, 0}, RealCase{"", false, 0},
                      RealCase{"e5", false, 0}));

TEST(NepParseReal, EmbeddedNulFailsTheWholeTokenTest) {
    // The literal is split because "\07" would be read as one octal escape. The explicit length
    // keeps the NUL and the 7 in the string; a parser that stops at the NUL would see a valid 1.5.
    const std::string token(
        "1.5\0"
        "7",
        5);
    EXPECT_THROW(parse_nep_real(token, "NEP parameter"), std::invalid_argument);
}

TEST(NepParseReal, DecimalPointIndependentOfTheProcessLocale) {
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the string it returned.
    const std::string saved = previous != nullptr ? previous : "C";
    // The French locale is tried only if the German one is missing. When both calls fail the
    // locale has not changed, so the skip has nothing to restore.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr &&
        std::setlocale(LC_NUMERIC, "fr_FR.UTF-8") == nullptr) {
        GTEST_SKIP() << "no locale with a decimal comma installed";
    }
    EXPECT_EQ(parse_nep_real("2.5", "radial cutoff"), 2.5);
    EXPECT_THROW(parse_nep_real("2,5", "radial cutoff"), std::invalid_argument);
    // The locale belongs to the whole process, so later tests would inherit the decimal comma. The
    // checks above are EXPECT, not ASSERT, so that a failure still reaches this line.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(NepSizes, CheckedProductNamesWhatOverflowed) {
    EXPECT_EQ(checked_size_product(256, std::uint64_t{1} << 31, "radial basis"),
              std::uint64_t{1} << 39);
    // A zero factor gives zero however large the other one is, so the overflow test must not
    // divide by it or reject it.
    EXPECT_EQ(checked_size_product(0, ~std::uint64_t{0}, "radial basis"), 0u);
    try {
        // 2^32 times 2^32 is 2^64, which wraps to exactly 0 in 64 bits, so the overflow cannot be
        // recognised from a product that merely looks large.
        checked_size_product(std::uint64_t{1} << 32, std::uint64_t{1} << 32,
                             "angular coefficients");
        FAIL();
    } catch (const std::overflow_error& e) {
        EXPECT_STREQ(e.what(), "NEP angular coefficients is too large");
    }
}

// Zero means an unknown symbol. The table ends at Pu, so Am and Og are unknown although they are
// real elements.
TEST(NepElements, SymbolsHToPuCaseSensitive) {
    EXPECT_EQ(nep_atomic_number("H"), 1);
    EXPECT_EQ(nep_atomic_number("O"), 8);
    EXPECT_EQ(nep_atomic_number("Cu"), 29);
    EXPECT_EQ(nep_atomic_number("Og"), 0);
    EXPECT_EQ(nep_atomic_number("Pu"), 94);
    EXPECT_EQ(nep_atomic_number("Am"), 0);
    EXPECT_EQ(nep_atomic_number("cu"), 0);
    EXPECT_EQ(nep_atomic_number(""), 0);
}

std::string write_file(const std::string& name, const std::string& text) {
    const std::string path = ::testing::TempDir() + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Two types, nr = 1, br = 2, na = 0, ba = 1, l_max 1: Cr = 2*3*4 = 24,
// Ca = 1*2*4 = 8, D = 2 + 1 = 3, A = (3 + 2)*1 = 5 (version 3).
TEST(NepModelLoad, LayoutsCutoffsAndTypeIndex) {
    // The cutoff line holds a radial and an angular value for each of the three types, (4, 3), (6,
    // 2) and (5, 1), before the 30 and 20. O appears twice on purpose.
    std::string text =
        "nep3 3 O Cu O\ncutoff 4 3 6 2 5 1 30 20\nn_max 1 0\nbasis_size 2 1\nl_max 1 0 0\nANN 1 "
        "0\n";
    // T = 3 here: Cr = 2*3*9 = 54, Ca = 1*2*9 = 18, D = 3, A = 5.
    for (int v = 0; v < 6; ++v) {
        // These six values stand before the coefficients, the 5 of A and one more. As -1 occurs
        // nowhere in the coefficients, a skip of the wrong length would show.
        text += "-1 ";
    }
    for (int v = 0; v < 54 + 18; ++v) {
        // Each coefficient equals its own position in the file, radial 0 to 53 and then angular 54
        // to 71, so a misplaced one tells where it came from.
        text += std::to_string(v) + " ";
    }
    // The loader stops after the three q_scaler values; the two numbers left over are no error.
    text += "0.5 0.25 2\n 99 98\n";
    const std::string path = write_file("nep_layout.txt", text);
    const NepModelHandle model = load_nep_model(path);
    EXPECT_EQ(model->version, 3);
    EXPECT_EQ(model->num_types, 3);
    EXPECT_EQ(model->species, (std::vector<std::int32_t>{8, 29, 8}));
    // For a repeated element the first type wins: 8 maps to type 0, not 2. species keeps both
    // entries while type_index has only two.
    EXPECT_EQ(model->type_index.at(8), 0);
    EXPECT_EQ(model->type_index.at(29), 1);
    EXPECT_EQ(model->type_index.size(), 2u);
    EXPECT_EQ(model->descriptor_dim, 3);
    // The model's cutoffs are the largest over the types, 6 and 3. A pair uses the mean of its two
    // types: (4 + 6) / 2 = 5 radially for types 0 and 1, and (2 + 1) / 2 = 1.5 for the angular
    // pair 1 and 2.
    EXPECT_EQ(model->radial_cutoff, 6.0);
    EXPECT_EQ(model->angular_cutoff, 3.0);
    EXPECT_EQ(model->pair_radial_cutoffs[0 * 3 + 1], 5.0);
    EXPECT_EQ(model->pair_angular_cutoffs[1 * 3 + 2], 1.5);
    EXPECT_EQ(model->q_scaler, (std::vector<double>{0.5, 0.25, 2.0}));
    // File order (n*(b+1) + k)*T^2 + p holds the value (that index) itself.
    for (std::size_t p = 0; p < 9; ++p) {
        for (std::size_t n = 0; n < 2; ++n) {
            for (std::size_t k = 0; k < 3; ++k) {
                const double raw = double((n * 3 + k) * 9 + p);
                EXPECT_EQ(model->radial_coefficients_raw[(n * 3 + k) * 9 + p], raw);
                // The working table puts the type pair first and the basis index last. For p = 4,
                // n = 1, k = 2 the file position is (3 + 2) * 9 + 4 = 49, and that value must land
                // at (8 + 1) * 3 + 2 = 29.
                EXPECT_EQ(model->radial_coefficients[(p * 2 + n) * 3 + k], raw);
            }
        }
        for (std::size_t k = 0; k < 2; ++k) {
            // n_max is 0 for the angular part, which leaves only the basis index k within a pair:
            // p = 8, k = 1 holds 54 + 17 = 71 at index 17.
            EXPECT_EQ(model->angular_coefficients[p * 2 + k], 54.0 + double(k * 9 + p));
        }
    }
    std::remove(path.c_str());
}

// The type count comes from the file, so the loader must compare the values present with the
// number needed before it sizes any table by T^2. The header also uses the short cutoff line, one
// radial and angular pair for all types.
TEST(NepModelLoad, TruncatedBlockAllocatesNothingOfTheClaimedSize) {
    // T^2 = 3.6e9 pairs would need tens of gigabytes for the pair tables alone.
    std::string header = "nep4 60000";
    for (int i = 0; i < 60000; ++i) {
        header += " H";
    }
    const std::string path = write_file(
        "nep_many_types.txt",
        header + "\ncutoff 4 3 30 20\nn_max 1 1\nbasis_size 1 1\nl_max 1 0 0\nANN 1 0\n1 2 3\n");
    try {
        load_nep_model(path);
        FAIL();
    } catch (const std::invalid_argument& e) {
        // A failed allocation would raise a different exception and fail the test, so this message
        // shows that the length check came first.
        EXPECT_STREQ(e.what(), "NEP model parameter block is truncated");
    }
    std::remove(path.c_str());
}

}  // namespace
}  // namespace velnor
