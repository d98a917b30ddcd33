/*
 * Parses an MLIP-2 text potential into a model in one forward pass. The small readers take tokens,
 * numbers and braces from a shared stream, and the section methods call them in the fixed order of
 * the format, each starting where the previous one stopped. Where an entry is optional, the token
 * after it has to be read first, so it is handed on to the next section. Range checks run last,
 * once the tables and the counts they refer to are known. A mismatch ends the parse through one
 * failure function that names the file.
 */
#include "potentials/mtp/mlip2_reader.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "core/errors.hpp"
#include "core/finite.hpp"

namespace velnor {

namespace {

// The token separators of the format: space, tab, line feed, vertical tab,
// form feed and carriage return (the classic locale's white space).
bool is_blank(int ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

using AlphaRows = std::vector<std::array<std::int32_t, 4>>;

// Parser state is just the stream position: a method consumes what it reads and cannot go back, so
// the order of calls must follow the file.
class Mlip2Reader {
public:
    Mlip2Reader(MtpFileReader& in, const std::string& path) : in_(in), path_(path) {}

    [[noreturn]] void fail(const std::string& detail) const { throw_mlip2_error(path_, detail); }

    /// One header line up to its line feed, without a final carriage return.
    /// False when nothing is left. A line longer than the bound is returned
    /// cut (it cannot match any header).
    bool read_header_line(std::string& line) {
        line.clear();
        int ch = in_.get();
        if (ch == kMtpFileEnd) {
            return false;
        }
        while (ch != kMtpFileEnd && ch != '\n') {
            // The unread rest of the line stays in the stream; that does not matter, because
            // read_header fails on the mismatch.
            if (line.size() > kMlip2MaxHeaderLine) {
                return true;
            }
            line.push_back(static_cast<char>(ch));
            ch = in_.get();
        }
        // Lets files with CR LF line ends match the same header text.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        return true;
    }

    // Peeks before it advances, so the first non-blank character is left for the caller.
    void skip_blanks() {
        while (in_.peek() != kMtpFileEnd && is_blank(in_.peek())) {
            in_.advance();
        }
    }

    /// The next maximal run of non-blank characters; false at end of file.
    bool read_token(std::string& token) {
        token.clear();
        skip_blanks();
        int ch = in_.peek();
        while (ch != kMtpFileEnd && !is_blank(ch)) {
            // Characters past the bound are consumed but not stored, so an endless token cannot
            // grow the string and the stream still stops at the token's end.
            if (token.size() < kMlip2MaxTokenLength) {
                token.push_back(static_cast<char>(ch));
            }
            in_.advance();
            ch = in_.peek();
        }
        // The blank that ended the token is still unread, which skip_rest_of_line relies on when
        // the token was the last one on its line.
        return !token.empty();
    }

    /// The next token, or the failure `missing` when there is none.
    std::string next_token(const char* missing) {
        std::string token;
        if (!read_token(token)) {
            fail(missing);
        }
        return token;
    }

    // Keywords are compared as whole tokens, so blanks around the equals sign are required:
    // "species_count=2" is a single token and fails.
    void expect_keyword(const std::string& keyword) {
        std::string token;
        if (!read_token(token) || token != keyword) {
            fail("expected '" + keyword + "'");
        }
    }

    /// Everything up to and including the next line feed.
    void skip_rest_of_line() {
        for (int ch = in_.get(); ch != kMtpFileEnd && ch != '\n'; ch = in_.get()) {
        }
    }

    double read_real(const std::string& label) {
        skip_blanks();
        // The number is scanned from the stream rather than taken as a blank-delimited token,
        // since in a list a comma or brace may follow it directly, as in "{0.5,1.0}".
        std::string text;
        scan_decimal_real(in_, text);
        double value = 0.0;
        if (!decimal_to_real(text, value)) {
            fail("could not read " + label);
        }
        return value;
    }

    std::int32_t read_int(const std::string& label) {
        skip_blanks();
        std::string text;
        scan_decimal_integer(in_, text);
        std::int32_t value = 0;
        if (!decimal_to_int32(text, value)) {
            fail("could not read " + label);
        }
        return value;
    }

    /// The next non-blank character.
    char read_char(const std::string& label) {
        skip_blanks();
        const int ch = in_.get();
        if (ch == kMtpFileEnd) {
            fail("could not read " + label);
        }
        return static_cast<char>(ch);
    }

    // Two messages are needed: label serves the failure at end of file, mismatch the one for a
    // wrong character.
    void expect_brace(char brace, const std::string& label, const std::string& mismatch) {
        if (read_char(label) != brace) {
            fail(mismatch);
        }
    }

    void open_list(const std::string& name) {
        expect_brace('{', name + " opening brace", "expected opening brace for " + name);
    }

    void close_list(const std::string& name) {
        expect_brace('}', name + " closing brace", "expected closing brace for " + name);
    }

    /// "{v, v, ...}" of `count` reals appended to `out`; the character between
    /// two values is read and dropped unexamined.
    void read_real_list(const std::string& name, std::int64_t count, std::vector<double>& out) {
        open_list(name);
        for (std::int64_t k = 0; k < count; ++k) {
            if (k > 0) {
                read_char(name + " separator");
            }
            // No space is reserved from count, so memory grows with the values the file really
            // holds and not with the number it announces.
            out.push_back(read_real(name + " value"));
        }
        // A list longer than count fails here: with count 2, "{1, 2, 3}" has a comma where the
        // brace is expected.
        close_list(name);
    }

    void read_int_list(const std::string& name, std::int64_t count,
                       std::vector<std::int32_t>& out) {
        open_list(name);
        for (std::int64_t k = 0; k < count; ++k) {
            if (k > 0) {
                read_char(name + " separator");
            }
            out.push_back(read_int(name + " value"));
        }
        close_list(name);
    }

    /// "<name> = {{a, b, c, d}, ...}" of `count` rows. Anything before a row's
    /// opening brace is skipped; the row separator is one unexamined character.
    void read_alpha_index_table(const std::string& name, std::int32_t count, AlphaRows& rows) {
        expect_keyword(name);
        expect_keyword("=");
        open_list(name);
        rows.clear();
        // An empty table still needs both braces. The loop below closes the list only after its
        // last row, so with no rows the closing brace would stay unread.
        if (count == 0) {
            close_list(name);
            return;
        }
        for (std::int32_t r = 0; r < count; ++r) {
            // Ends at a brace or, through the failure in read_char, at end of file, so it cannot
            // run forever.
            while (read_char(name + " row") != '{') {
            }
            std::array<std::int32_t, 4> row{};
            for (std::size_t j = 0; j < row.size(); ++j) {
                if (j > 0) {
                    read_char(name + " separator");
                }
                row[j] = read_int(name + " value");
            }
            expect_brace('}', name + " row closing brace",
                         "expected row closing brace for " + name);
            rows.push_back(row);
            // The last row is followed by the table's own closing brace, the others by a
            // separator.
            if (r + 1 == count) {
                close_list(name);
            } else {
                read_char(name + " row separator");
            }
        }
    }

    void read(Mlip2Model& m);

private:
    void read_header();
    std::string read_species_count(Mlip2Model& m);
    void read_radial_basis(Mlip2Model& m, std::string token);
    void read_radial_coeffs(Mlip2Model& m);
    void read_alpha_tables(Mlip2Model& m);
    void check_ranges(const Mlip2Model& m) const;

    // Neither the stream nor the path is owned; both must outlive the reader.
    MtpFileReader& in_;
    const std::string& path_;
};

// Both lines must match character for character: an extra space, even at the end of the line, is a
// failure.
void Mlip2Reader::read_header() {
    std::string line;
    if (!read_header_line(line) || line != "MTP") {
        fail("file is not in MTP format");
    }
    if (!read_header_line(line) || line != "version = 1.1.0") {
        fail("only MTP version 1.1.0 is supported");
    }
}

// The optional name and scaling, then species_count; returns the token after it.
std::string Mlip2Reader::read_species_count(Mlip2Model& m) {
    // The token always holds the first entry not yet handled: an optional entry that is present is
    // consumed whole and replaced by the token after it. The order is fixed, so a scaling placed
    // before potential_name is rejected.
    std::string token = next_token("missing potential header");
    if (token == "potential_name") {
        expect_keyword("=");
        std::string name;
        // The name is read only to get past it and is not stored. It must be one token, since a
        // second word would be taken for the next keyword.
        if (!read_token(name)) {
            fail("could not read potential_name");
        }
        token = next_token("missing species_count");
    }
    if (token == "scaling") {
        expect_keyword("=");
        m.scaling = read_real("scaling");
        token = next_token("missing species_count");
    }
    if (token != "species_count") {
        fail("expected species_count");
    }
    expect_keyword("=");
    m.species_count = read_int("species_count");
    if (m.species_count < 1) {
        fail("species_count must be positive");
    }
    token = next_token("missing radial_basis_type");
    if (token == "potential_tag") {
        // A tag may be empty or hold several words, so the line is skipped whole; the line feed is
        // still unread even when nothing follows the keyword.
        skip_rest_of_line();
        token = next_token("missing radial_basis_type");
    }
    return token;
}

void Mlip2Reader::read_radial_basis(Mlip2Model& m, std::string token) {
    if (token != "radial_basis_type") {
        fail("expected radial_basis_type");
    }
    expect_keyword("=");
    if (!read_token(m.radial_basis_type)) {
        fail("could not read radial_basis_type");
    }
    if (m.radial_basis_type != "RBChebyshev" && m.radial_basis_type != "RBChebyshev_repuls") {
        fail("only RBChebyshev and RBChebyshev_repuls potentials are currently supported");
    }
    token = next_token("missing radial basis parameters");
    if (token == "scaling") {
        expect_keyword("=");
        const double s = read_real("radial basis scaling");
        // A scaling given here multiplies the one from the header: 0.5 there and 0.01 here give
        // 0.005.
        m.scaling = s * m.scaling;
        token = next_token("missing min_dist");
    }
    if (token != "min_dist") {
        fail("expected min_dist");
    }
    expect_keyword("=");
    m.min_dist = read_real("min_dist");
    expect_keyword("max_dist");
    expect_keyword("=");
    m.max_dist = read_real("max_dist");
    expect_keyword("radial_basis_size");
    expect_keyword("=");
    m.radial_basis_size = read_int("radial_basis_size");
    // The evaluator depends on these limits: it divides by max_dist - min_dist, which must not be
    // zero, and writes basis value 0 without asking whether there is one. The negated comparisons
    // also reject NaN.
    if (!is_finite(m.min_dist) || !is_finite(m.max_dist) || !(m.min_dist >= 0.0) ||
        !(m.max_dist > m.min_dist) || m.radial_basis_size < 1) {
        fail("invalid radial basis parameters");
    }
    expect_keyword("radial_funcs_count");
    expect_keyword("=");
    m.radial_funcs_count = read_int("radial_funcs_count");
    if (m.radial_funcs_count < 1) {
        fail("radial_funcs_count must be positive");
    }
}

// Blocks "si-sj" in order, each of F braced rows of B reals. The values arrive
// in index order ((si*S + sj)*F + f)*B + k, so appending fills the table.
void Mlip2Reader::read_radial_coeffs(Mlip2Model& m) {
    expect_keyword("radial_coeffs");
    // Values are placed purely by appending, so the table has to start empty.
    m.radial_coeffs.clear();
    const std::int32_t s_count = m.species_count;
    for (std::int32_t si = 0; si < s_count; ++si) {
        for (std::int32_t sj = 0; sj < s_count; ++sj) {
            std::string label;
            if (!read_token(label)) {
                fail("could not read radial species pair");
            }
            // For two species the blocks must come as 0-0, 0-1, 1-0, 1-1. A block accepted out of
            // turn would put its coefficients under another pair.
            if (label != std::to_string(si) + "-" + std::to_string(sj)) {
                fail("unexpected radial coefficient block " + label);
            }
            for (std::int32_t f = 0; f < m.radial_funcs_count; ++f) {
                // Each call appends one row of B values; 2 species, 3 functions and 8 basis values
                // give 2 * 2 * 3 * 8 = 96 in the end.
                read_real_list("radial coefficients", m.radial_basis_size, m.radial_coeffs);
            }
        }
    }
}

void Mlip2Reader::read_alpha_tables(Mlip2Model& m) {
    expect_keyword("alpha_moments_count");
    expect_keyword("=");
    m.alpha_moments_count = read_int("alpha_moments_count");
    expect_keyword("alpha_index_basic_count");
    expect_keyword("=");
    const std::int32_t basic_count = read_int("alpha_index_basic_count");
    if (m.alpha_moments_count < 1 || basic_count < 1) {
        fail("alpha counts must be positive");
    }
    // Basic moment r is kept in alpha moment r, so there can be no more basic
    // moments than alpha moments.
    if (basic_count > m.alpha_moments_count) {
        fail("alpha_index_basic_count exceeds alpha_moments_count");
    }
    read_alpha_index_table("alpha_index_basic", basic_count, m.alpha_index_basic);
    expect_keyword("alpha_index_times_count");
    expect_keyword("=");
    const std::int32_t times_count = read_int("alpha_index_times_count");
    if (times_count < 0) {
        fail("alpha_index_times_count must not be negative");
    }
    // Every alpha moment is a basic moment or the target of a product rule;
    // the evaluator keeps all of them per atom, so the count is bounded by the
    // tables (which the file must actually hold) rather than taken on trust.
    if (m.alpha_moments_count - basic_count > times_count) {
        fail("alpha_moments_count exceeds alpha_index_basic_count plus alpha_index_times_count");
    }
    read_alpha_index_table("alpha_index_times", times_count, m.alpha_index_times);
    expect_keyword("alpha_scalar_moments");
    expect_keyword("=");
    const std::int32_t scalar_count = read_int("alpha_scalar_moments");
    if (scalar_count < 1) {
        fail("alpha_scalar_moments must be positive");
    }
    expect_keyword("alpha_moment_mapping");
    expect_keyword("=");
    m.alpha_moment_mapping.clear();
    read_int_list("alpha_moment_mapping", scalar_count, m.alpha_moment_mapping);
}

// The evaluator uses the table entries as indices without testing them, so these checks are what
// keeps its accesses within the radial values, the power tables and the moments.
void Mlip2Reader::check_ranges(const Mlip2Model& m) const {
    const std::int32_t a_count = m.alpha_moments_count;
    const auto in_alpha = [a_count](std::int32_t v) { return v >= 0 && v < a_count; };
    for (const auto& row : m.alpha_index_basic) {
        // Widened to 64 bits before adding, because three large 32-bit exponents could overflow
        // and slip under the bound. The bound also limits the length of the evaluator's power
        // tables.
        const std::int64_t rank = std::int64_t{row[1]} + row[2] + row[3];
        if (row[0] < 0 || row[0] >= m.radial_funcs_count || row[1] < 0 || row[2] < 0 ||
            row[3] < 0 || rank > kMlip2MaxMomentRank) {
            fail("alpha_index_basic contains an out-of-range value");
        }
    }
    for (const auto& row : m.alpha_index_times) {
        // row[2] is left out because it is a multiplier, not an index.
        if (!in_alpha(row[0]) || !in_alpha(row[1]) || !in_alpha(row[3])) {
            fail("alpha_index_times contains an out-of-range value");
        }
    }
    // Only the range matters here: the mapping may repeat a moment or list moments in any order.
    for (const std::int32_t v : m.alpha_moment_mapping) {
        if (!in_alpha(v)) {
            fail("alpha_moment_mapping contains an out-of-range value");
        }
    }
    // Tested on the final product, so two finite factors that overflow together, such as 1e200 and
    // 1e200, are caught too.
    if (!is_finite(m.scaling)) {
        fail("scaling must be finite");
    }
}

void Mlip2Reader::read(Mlip2Model& m) {
    read_header();
    // The argument is evaluated first, so the species section is consumed before the radial basis
    // is read, and its look-ahead token is passed straight on.
    read_radial_basis(m, read_species_count(m));
    read_radial_coeffs(m);
    read_alpha_tables(m);
    check_ranges(m);
}

}  // namespace

// Kept outside the unnamed namespace, so that code elsewhere can report a failure in the same
// form.
void throw_mlip2_error(const std::string& path, const std::string& detail) {
    throw_invalid("invalid MLIP-2 MTP potential '" + path + "': " + detail);
}

// Fills the model in place, so a failure midway leaves it partly filled and it must not be used.
void read_mlip2_model(Mlip2Model& model, MtpFileReader& in, const std::string& path) {
    Mlip2Reader reader(in, path);
    reader.read(model);
}

}  // namespace velnor
