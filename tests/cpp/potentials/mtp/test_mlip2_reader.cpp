// MLIP-2 text reader: the fields it keeps, its lexical quirks, every detail
// message in the order the steps run, and the bounds on counts from the file.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "potentials/mtp/mlip2_reader.hpp"

namespace velnor {
namespace {

// Two species, B = 2, F = 1; four alpha moments, the last two from products.
const std::string kBase =
    "MTP\n"
    "version = 1.1.0\n"
    "potential_name = small\n"
    "scaling = 2\n"
    "species_count = 2\n"
    "potential_tag = whatever { } = 7\n"
    "radial_basis_type = RBChebyshev\n"
    "scaling = 3\n"
    "min_dist = 1.0\n"
    "max_dist = 4.0\n"
    "radial_basis_size = 2\n"
    "radial_funcs_count = 1\n"
    "radial_coeffs\n"
    "0-0 {1.0, 2.0}\n"
    "0-1 {3.0, 4.0}\n"
    "1-0 {5.0, 6.0}\n"
    "1-1 {7.0, 8.0}\n"
    "alpha_moments_count = 4\n"
    "alpha_index_basic_count = 2\n"
    "alpha_index_basic = {{0, 0, 0, 0}, {0, 1, 0, 0}}\n"
    "alpha_index_times_count = 2\n"
    "alpha_index_times = {{1, 1, 1, 2}, {0, 2, -3, 3}}\n"
    "alpha_scalar_moments = 3\n"
    "alpha_moment_mapping = {0, 2, 3}\n"
    "species_coeffs = {1, 2}\n";

// Parses from memory; "p.mtp" is the name that the reader quotes in its messages, which is why it
// appears in the expected texts below.
Mlip2Model read(const std::string& text) {
    Mlip2Model model;
    MtpFileReader in(text);
    read_mlip2_model(model, in, "p.mtp");
    return model;
}

// Changes the first match alone, so a pattern that occurs more than once needs enough context to
// hit the intended place. A pattern that is not found is reported by the EXPECT, and the replace
// call then throws std::out_of_range, so an outdated pattern cannot leave the text quietly
// unchanged.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

// Turns the outcome into a string that can be compared. Only std::invalid_argument is caught: any
// other exception type escapes and fails the calling test, so the type is checked along with the
// text.
std::string error_of(const std::string& text) {
    try {
        read(text);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "<no error>";
}

TEST(Mlip2Reader, KeepsTheDescriptorBasis) {
    const Mlip2Model m = read(kBase);
    EXPECT_EQ(m.species_count, 2);
    EXPECT_EQ(m.scaling, 6.0);  // 2 before species_count times 3 after radial_basis_type
    EXPECT_EQ(m.radial_basis_type, "RBChebyshev");
    EXPECT_EQ(m.min_dist, 1.0);
    EXPECT_EQ(m.max_dist, 4.0);
    EXPECT_EQ(m.radial_basis_size, 2);
    EXPECT_EQ(m.radial_funcs_count, 1);
    // 2 * 2 species pairs, one radial function and two basis terms give eight values, kept in file
    // order.
    EXPECT_EQ(m.radial_coeffs, (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(m.alpha_moments_count, 4);
    // The size check is an ASSERT because the next line indexes row 1, which must not run on a
    // shorter table.
    ASSERT_EQ(m.alpha_index_basic.size(), 2u);
    EXPECT_EQ(m.alpha_index_basic[1], (std::array<std::int32_t, 4>{0, 1, 0, 0}));
    ASSERT_EQ(m.alpha_index_times.size(), 2u);
    EXPECT_EQ(m.alpha_index_times[1], (std::array<std::int32_t, 4>{0, 2, -3, 3}));
    EXPECT_EQ(m.alpha_moment_mapping, (std::vector<std::int32_t>{0, 2, 3}));
}

// Raises F to 2 so that the function index takes part in the layout, which it cannot do in the
// base text, where f is always 0. The added rows use values ending in .5, so each coefficient is
// distinct and a swapped index order would pick a different number.
TEST(Mlip2Reader, CoefficientLayoutIsCentreThenNeighbourThenFunction) {
    std::string text = replaced(kBase, "radial_funcs_count = 1", "radial_funcs_count = 2");
    // The rows of one block are separated by a blank, not by a comma; the row_comma case below
    // expects the comma form to be rejected.
    text = replaced(text, "0-0 {1.0, 2.0}", "0-0 {1.0, 2.0} {1.5, 2.5}");
    text = replaced(text, "0-1 {3.0, 4.0}", "0-1 {3.0, 4.0} {3.5, 4.5}");
    text = replaced(text, "1-0 {5.0, 6.0}", "1-0 {5.0, 6.0} {5.5, 6.5}");
    text = replaced(text, "1-1 {7.0, 8.0}", "1-1 {7.0, 8.0} {7.5, 8.5}");
    // The index below works out as (1 * 2 + 0) * 2 + 1 = 5, then 5 * 2 + 1 = 11. Blocks 0-0 and
    // 0-1 fill places 0 to 7, and 1-0 holds 5, 6, 5.5, 6.5 at 8 to 11, so place 11 is 6.5.
    const Mlip2Model m = read(text);
    // ((si*S + sj)*F + f)*B + k for si = 1, sj = 0, f = 1, k = 1.
    EXPECT_EQ(m.radial_coeffs.at(((1 * 2 + 0) * 2 + 1) * 2 + 1), 6.5);
    EXPECT_EQ(m.radial_coeffs.size(), 16u);
}

// Puts a carriage return before every newline, the signature line included. That line must still
// match here, although the trailing_space case rejects a blank in the same place.
TEST(Mlip2Reader, CarriageReturnLineEnds) {
    std::string text;
    for (const char c : kBase) {
        if (c == '\n') {
            text += '\r';
        }
        text += c;
    }
    const Mlip2Model m = read(text);
    EXPECT_EQ(m.scaling, 6.0);
    EXPECT_EQ(m.alpha_moment_mapping.size(), 3u);
}

TEST(Mlip2Reader, OptionalHeaderItemsMayBeAbsent) {
    // The pattern spans two lines, so the first scaling goes together with the name. With the
    // second one removed further down, no factor is left and scaling must stay at its neutral
    // value of 1.
    std::string text = replaced(kBase, "potential_name = small\nscaling = 2\n", "");
    text = replaced(text, "potential_tag = whatever { } = 7\n", "");
    text = replaced(text, "scaling = 3\n", "");
    EXPECT_EQ(read(text).scaling, 1.0);
}

TEST(Mlip2Reader, SeparatorQuirks) {
    // A comma with or without spaces separates values.
    EXPECT_EQ(read(replaced(kBase, "{1.0, 2.0}", "{1.0,2.0}")).radial_coeffs[1], 2.0);
    // Spaces alone: the separator read eats the first digit of the next value.
    EXPECT_EQ(read(replaced(kBase, "{1.0, 2.0}", "{1.0 25.0}")).radial_coeffs[1], 5.0);
    // Stray characters before an alpha row are skipped.
    EXPECT_EQ(
        read(replaced(kBase, ", {0, 1, 0, 0}}", ", junk {0, 1, 0, 0}}")).alpha_index_basic.size(),
        2u);
    // A row separator of only blanks loses the next row's brace.
    EXPECT_EQ(error_of(replaced(kBase, "{0, 0, 0, 0}, {0, 1, 0, 0}", "{0, 0, 0, 0} {0, 1, 0, 0}")),
              "invalid MLIP-2 MTP potential 'p.mtp': could not read alpha_index_basic value");
    // An empty product table.
    std::string empty =
        replaced(kBase, "alpha_index_times_count = 2", "alpha_index_times_count = 0");
    // With a count of 0 the table still needs its braces, here with a blank between them. The
    // other two edits keep the rest consistent: two basic rows and no products allow at most two
    // alpha moments, and the mapping may then use only indices 0 and 1. It keeps three entries
    // because alpha_scalar_moments is still 3, which also shows that repeated indices are
    // accepted.
    empty = replaced(empty, "{{1, 1, 1, 2}, {0, 2, -3, 3}}", "{ }");
    empty = replaced(empty, "alpha_moments_count = 4", "alpha_moments_count = 2");
    empty = replaced(empty, "{0, 2, 3}", "{0, 1, 1}");
    EXPECT_TRUE(read(empty).alpha_index_times.empty());
}

TEST(Mlip2Reader, OverlongTokensAreCutNotStored) {
    // The name is far longer than the token limit, yet species_count is still read correctly after
    // it. The excess must therefore be consumed with the token; if it stayed in the input, it
    // would be taken for the next keyword.
    const std::string name(100000, 'n');
    EXPECT_EQ(read(replaced(kBase, "= small", "= " + name)).species_count, 2);
    // The oversized token stands where the block label 0-1 belongs, so it is quoted in the error.
    // The message must be exactly the fixed text plus kMlip2MaxTokenLength characters, which shows
    // that the token was cut at the limit and not dropped.
    const std::string detail = error_of(replaced(kBase, "0-1 {", std::string(100000, '9') + " {"));
    EXPECT_EQ(
        detail.size(),
        std::string("invalid MLIP-2 MTP potential 'p.mtp': unexpected radial coefficient block ")
                .size() +
            kMlip2MaxTokenLength);
}

// The name and detail are kept as bare pointers, so they must point to text that outlives the
// table, such as string literals. The input is an owning string because it is assembled at run
// time.
struct ErrorCase {
    const char* name;
    std::string text;
    const char* detail;
};

class Mlip2ReaderErrors : public ::testing::TestWithParam<ErrorCase> {};

// Compares the whole message, so the quoted file name and the prefix are pinned for every case as
// well as the detail.
TEST_P(Mlip2ReaderErrors, Detail) {
    EXPECT_EQ(error_of(GetParam().text),
              std::string("invalid MLIP-2 MTP potential 'p.mtp': ") + GetParam().detail);
}

// Cases follow the order in which the reader runs its steps. A case must pass all steps before the
// one it names, so some need a second edit: empty_table_not_closed lowers alpha_moments_count to
// 2, since 4 would already fail the check against 2 + 0 table rows. A broken item may also surface
// one step later: in name_not_one_token the name is read as "two", and "words" is then found where
// species_count is expected.
std::vector<ErrorCase> error_cases() {
    const std::string b = kBase;
    // Both helpers capture the local copy by reference, which is fine because they are called only
    // while the table is being built.
    const auto r = [&b](const std::string& from, const std::string& to) {
        return replaced(b, from, to);
    };
    // Ends the text just before the first match. Unlike replaced, it does not check that the match
    // exists: substr with npos returns the full text, and the case would then fail with "<no
    // error>".
    const auto cut = [&b](const std::string& before) { return b.substr(0, b.find(before)); };
    // The added offsets choose the last character kept. In row_end_separator, + 8 keeps "0-0 {1.0"
    // and drops the comma; in row_end_close, + 12 keeps "0-0 {1.0, 2.", where "2." still reads as
    // a number, so the brace is the first thing missing. A table row is 12 characters long, so +
    // 11 drops its closing brace and + 12 keeps it. Numeric cases sit on or past a limit:
    // basic_rank_sum uses three values that each fit in 32 bits but add up to 6442450941, and
    // scaling_finite multiplies two finite factors whose product overflows to infinity.
    return {
        {"empty", "", "file is not in MTP format"},
        {"trailing_space", r("MTP\n", "MTP \n"), "file is not in MTP format"},
        {"blank_first_line", "\n" + b, "file is not in MTP format"},
        {"long_first_line", std::string(1 << 20, 'M') + "\n", "file is not in MTP format"},
        {"version", r("1.1.0", "1.1.1"), "only MTP version 1.1.0 is supported"},
        {"no_second_line", "MTP\n", "only MTP version 1.1.0 is supported"},
        {"no_header", "MTP\nversion = 1.1.0\n  \n", "missing potential header"},
        {"name_not_one_token", r("= small", "= two words"), "expected species_count"},
        {"name_missing", "MTP\nversion = 1.1.0\npotential_name =", "could not read potential_name"},
        {"after_name", "MTP\nversion = 1.1.0\npotential_name = x", "missing species_count"},
        {"name_after_scaling",
         r("potential_name = small\nscaling = 2", "scaling = 2\npotential_name = small"),
         "expected species_count"},
        {"glued_equals", r("species_count = 2", "species_count= 2"), "expected species_count"},
        {"equals", r("species_count = 2", "species_count : 2"), "expected '='"},
        {"scaling_value", r("scaling = 2", "scaling = x"), "could not read scaling"},
        {"species_value", r("species_count = 2", "species_count = two"),
         "could not read species_count"},
        {"species_overflow", r("species_count = 2", "species_count = 2147483648"),
         "could not read species_count"},
        {"species_zero", r("species_count = 2", "species_count = 0"),
         "species_count must be positive"},
        {"no_basis_type", cut("potential_tag"), "missing radial_basis_type"},
        {"tag_then_end", cut("radial_basis_type"), "missing radial_basis_type"},
        {"basis_keyword", r("radial_basis_type =", "radial_basis ="), "expected radial_basis_type"},
        {"basis_type", r("= RBChebyshev", "= RBShapeev"),
         "only RBChebyshev and RBChebyshev_repuls potentials are currently supported"},
        {"no_basis_params", cut("scaling = 3"), "missing radial basis parameters"},
        {"basis_scaling", r("scaling = 3", "scaling = ,"), "could not read radial basis scaling"},
        {"no_min_dist", cut("min_dist"), "missing min_dist"},
        {"min_keyword", r("min_dist =", "mindist ="), "expected min_dist"},
        {"max_keyword", r("max_dist =", "maxdist ="), "expected 'max_dist'"},
        {"min_equals_max", r("max_dist = 4.0", "max_dist = 1.0"),
         "invalid radial basis parameters"},
        {"negative_min", r("min_dist = 1.0", "min_dist = -0.5"), "invalid radial basis parameters"},
        {"basis_size_zero", r("radial_basis_size = 2", "radial_basis_size = 0"),
         "invalid radial basis parameters"},
        {"funcs_zero", r("radial_funcs_count = 1", "radial_funcs_count = 0"),
         "radial_funcs_count must be positive"},
        {"coeffs_equals", r("radial_coeffs\n", "radial_coeffs =\n"),
         "unexpected radial coefficient block ="},
        {"block_order", r("0-1 {3.0, 4.0}\n1-0 {5.0, 6.0}", "1-0 {3.0, 4.0}\n0-1 {5.0, 6.0}"),
         "unexpected radial coefficient block 1-0"},
        {"block_missing", cut("1-1"), "could not read radial species pair"},
        {"block_end",
         "MTP\nversion = 1.1.0\nspecies_count = 1\nradial_basis_type = RBChebyshev\nmin_dist = 0 "
         "max_dist = 1 radial_basis_size = 1 radial_funcs_count = 1 radial_coeffs",
         "could not read radial species pair"},
        {"row_comma",
         replaced(r("radial_funcs_count = 1", "radial_funcs_count = 2"), "{1.0, 2.0}",
                  "{1.0, 2.0}, {1.5, 2.5}"),
         "expected opening brace for radial coefficients"},
        {"row_open", r("0-0 {1.0, 2.0}", "0-0 (1.0, 2.0}"),
         "expected opening brace for radial coefficients"},
        {"row_value", r("{1.0, 2.0}", "{x, 2.0}"), "could not read radial coefficients value"},
        {"row_close", r("{1.0, 2.0}", "{1.0, 2.0)"),
         "expected closing brace for radial coefficients"},
        {"row_short", r("{1.0, 2.0}", "{1.0}"), "expected closing brace for radial coefficients"},
        {"row_end_separator", b.substr(0, b.find("0-0 {1.0,") + 8),
         "could not read radial coefficients separator"},
        {"row_end_close", b.substr(0, b.find("0-0 {1.0,") + 12),
         "could not read radial coefficients closing brace"},
        {"alpha_counts", r("alpha_moments_count = 4", "alpha_moments_count = 0"),
         "alpha counts must be positive"},
        {"basic_count_zero", r("alpha_index_basic_count = 2", "alpha_index_basic_count = 0"),
         "alpha counts must be positive"},
        {"basic_beyond_alpha", r("alpha_index_basic_count = 2", "alpha_index_basic_count = 5"),
         "alpha_index_basic_count exceeds alpha_moments_count"},
        {"table_keyword", r("alpha_index_basic =", "alpha_index_basics ="),
         "expected 'alpha_index_basic'"},
        {"table_open", r("= {{0, 0, 0, 0}", "= [{0, 0, 0, 0}"),
         "expected opening brace for alpha_index_basic"},
        {"table_value", r("{0, 1, 0, 0}", "{0, 1, x, 0}"),
         "could not read alpha_index_basic value"},
        {"table_row_close", r("{0, 1, 0, 0}", "{0, 1, 0, 0, 0}"),
         "expected row closing brace for alpha_index_basic"},
        {"table_close", r("{0, 1, 0, 0}}", "{0, 1, 0, 0},"),
         "expected closing brace for alpha_index_basic"},
        {"table_end", b.substr(0, b.find("{0, 1, 0, 0}")), "could not read alpha_index_basic row"},
        {"table_end_row_close", b.substr(0, b.find("{0, 1, 0, 0}") + 11),
         "could not read alpha_index_basic row closing brace"},
        {"table_end_row_separator", b.substr(0, b.find("{0, 0, 0, 0}") + 12),
         "could not read alpha_index_basic row separator"},
        {"times_negative", r("alpha_index_times_count = 2", "alpha_index_times_count = -1"),
         "alpha_index_times_count must not be negative"},
        {"alpha_beyond_tables", r("alpha_moments_count = 4", "alpha_moments_count = 5"),
         "alpha_moments_count exceeds alpha_index_basic_count plus alpha_index_times_count"},
        {"empty_table_not_closed",
         replaced(r("alpha_index_times_count = 2", "alpha_index_times_count = 0"),
                  "alpha_moments_count = 4", "alpha_moments_count = 2"),
         "expected closing brace for alpha_index_times"},
        {"scalar_zero", r("alpha_scalar_moments = 3", "alpha_scalar_moments = 0"),
         "alpha_scalar_moments must be positive"},
        {"mapping_short", r("{0, 2, 3}", "{0, 2}"), "could not read alpha_moment_mapping value"},
        {"mapping_close", r("{0, 2, 3}", "{0, 2, 3,"),
         "expected closing brace for alpha_moment_mapping"},
        {"mapping_end", cut("alpha_moment_mapping"), "expected 'alpha_moment_mapping'"},
        {"basic_mu", r("{0, 1, 0, 0}}", "{1, 1, 0, 0}}"),
         "alpha_index_basic contains an out-of-range value"},
        {"basic_power", r("{0, 1, 0, 0}}", "{0, -1, 0, 0}}"),
         "alpha_index_basic contains an out-of-range value"},
        {"basic_rank_sum", r("{0, 1, 0, 0}}", "{0, 2147483647, 2147483647, 2147483647}}"),
         "alpha_index_basic contains an out-of-range value"},
        {"basic_rank_bound", r("{0, 1, 0, 0}}", "{0, 1000, 20, 5}}"),
         "alpha_index_basic contains an out-of-range value"},
        {"times_index", r("{0, 2, -3, 3}", "{0, 2, -3, 4}"),
         "alpha_index_times contains an out-of-range value"},
        {"mapping_index", r("{0, 2, 3}", "{0, 2, 4}"),
         "alpha_moment_mapping contains an out-of-range value"},
        {"scaling_finite",
         replaced(r("scaling = 2", "scaling = 1e300"), "scaling = 3", "scaling = 1e300"),
         "scaling must be finite"},
        // Counts far beyond the file fail at the first missing item, quickly.
        {"huge_basis", r("radial_basis_size = 2", "radial_basis_size = 2147483647"),
         "could not read radial coefficients value"},
        {"huge_species", r("species_count = 2", "species_count = 2147483647"),
         "unexpected radial coefficient block 1-0"},
        {"huge_mapping", r("alpha_scalar_moments = 3", "alpha_scalar_moments = 2147483647"),
         "could not read alpha_moment_mapping value"},
        {"huge_times", r("alpha_index_times_count = 2", "alpha_index_times_count = 2147483647"),
         "could not read alpha_index_times value"},
    };
}

// GoogleTest builds test names from these strings, so each must be unique in the table and use
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Mlip2ReaderErrors, ::testing::ValuesIn(error_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Cuts the text after every possible character. A truncated file must throw std::invalid_argument
// wherever it ends, and must never give a partly filled model.
TEST(Mlip2Reader, EveryProperPrefixFails) {
    const std::size_t end = kBase.find("species_coeffs");
    // Searching backwards from species_coeffs finds the brace that closes alpha_moment_mapping,
    // the last character the reader needs.
    const std::size_t mapping_end = kBase.rfind('}', end);
    // A prefix of length n leaves out character n, so the longest one tried here stops just before
    // that brace.
    for (std::size_t n = 0; n <= mapping_end; ++n) {
        EXPECT_THROW(read(kBase.substr(0, n)), std::invalid_argument) << n;
    }
    // One character more is enough, which shows that species_coeffs is not required.
    EXPECT_NO_THROW(read(kBase.substr(0, mapping_end + 1)));
}

}  // namespace
}  // namespace velnor
