#include "potentials/nep/nep_reader.hpp"

#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <system_error>
#include <vector>

#include "core/checked_size.hpp"
#include "core/errors.hpp"
#include "core/finite.hpp"

namespace velnor {

namespace {

// H (1) to Pu (94) in periodic-table order; position + 1 is the atomic number.
constexpr std::array<std::string_view, 94> kElementSymbols = {
    "H",  "He", "Li", "Be", "B",  "C",  "N",  "O",  "F",  "Ne", "Na", "Mg", "Al", "Si", "P",  "S",
    "Cl", "Ar", "K",  "Ca", "Sc", "Ti", "V",  "Cr", "Mn", "Fe", "Co", "Ni", "Cu", "Zn", "Ga", "Ge",
    "As", "Se", "Br", "Kr", "Rb", "Sr", "Y",  "Zr", "Nb", "Mo", "Tc", "Ru", "Rh", "Pd", "Ag", "Cd",
    "In", "Sn", "Sb", "Te", "I",  "Xe", "Cs", "Ba", "La", "Ce", "Pr", "Nd", "Pm", "Sm", "Eu", "Gd",
    "Tb", "Dy", "Ho", "Er", "Tm", "Yb", "Lu", "Hf", "Ta", "W",  "Re", "Os", "Ir", "Pt", "Au", "Hg",
    "Tl", "Pb", "Bi", "Po", "At", "Rn", "Fr", "Ra", "Ac", "Th", "Pa", "U",  "Np", "Pu"};

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Splits `line` (comment already cut) into whitespace-separated tokens.
void split_tokens(std::string_view line, std::vector<std::string_view>& tokens) {
    tokens.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_space(line[i])) {
            ++i;
        }
        const std::size_t start = i;
        while (i < line.size() && !is_space(line[i])) {
            ++i;
        }
        if (i > start) {
            tokens.push_back(line.substr(start, i - start));
        }
    }
}

// Yields the file's non-empty lines (after dropping "#" comments) as tokens.
// Only one line is held at a time, so memory follows the longest line.
class TokenLineReader {
public:
    explicit TokenLineReader(std::ifstream& in) : in_(in) {}

    /// Next remaining line's tokens; false at the end of the file.
    bool next(std::vector<std::string_view>& tokens) {
        while (std::getline(in_, line_)) {
            std::string_view text(line_);
            const std::size_t hash = text.find('#');
            if (hash != std::string_view::npos) {
                text = text.substr(0, hash);
            }
            split_tokens(text, tokens);
            if (!tokens.empty()) {
                return true;
            }
        }
        tokens.clear();
        return false;
    }

private:
    std::ifstream& in_;
    std::string line_;
};

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

[[noreturn]] void invalid_token(std::string_view field, std::string_view token) {
    throw_invalid("invalid " + std::string(field) + ": " + std::string(token));
}

// The "C" locale, created once and never changed, so that "." is always the
// decimal point whatever the process locale is.
locale_t c_locale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

void require_next(TokenLineReader& reader, std::vector<std::string_view>& tokens) {
    if (!reader.next(tokens)) {
        throw_invalid("unexpected end of NEP model");
    }
}

struct CutoffLine {
    std::vector<double> radial;
    std::vector<double> angular;
};

void read_header(const std::vector<std::string_view>& tokens, NepModel& model) {
    if (tokens.size() < 3 || !starts_with(tokens[0], "nep")) {
        throw_invalid("invalid NEP model header");
    }
    const std::string_view kind = tokens[0];
    model.version = parse_nep_int(kind.substr(3, 1), "NEP version");
    if (model.version < 3 || model.version > 5) {
        throw_invalid("unsupported NEP model version");
    }
    for (const std::string_view word : {"spin", "charge", "dipole", "polar"}) {
        if (kind.find(word) != std::string_view::npos) {
            throw_invalid("NepCalculator currently supports ordinary NEP descriptors only");
        }
    }
    const std::int32_t types = parse_nep_int(tokens[1], "number of NEP atom types");
    if (types < 1 || static_cast<std::uint64_t>(types) + 2 != tokens.size()) {
        throw_invalid("NEP model header has an invalid atom type list");
    }
    model.num_types = types;
    model.species.reserve(static_cast<std::size_t>(types));
    for (std::int32_t i = 0; i < types; ++i) {
        const std::string_view symbol = tokens[2 + static_cast<std::size_t>(i)];
        const std::int32_t z = nep_atomic_number(symbol);
        if (z == 0) {
            throw_invalid("unknown element in NEP model: " + std::string(symbol));
        }
        model.species.push_back(z);
        model.type_index.emplace(z, i);  // the first type of an element keeps it
    }
}

void read_cutoffs(const std::vector<std::string_view>& tokens, NepModel& model) {
    if (starts_with(tokens[0], "spin_")) {
        throw_invalid("spin NEP descriptors are not supported by NepCalculator");
    }
    if (tokens[0] != "cutoff") {
        throw_invalid("NEP model is missing cutoff");
    }
    const auto types = static_cast<std::size_t>(model.num_types);
    model.type_radial_cutoffs.resize(types);
    model.type_angular_cutoffs.resize(types);
    if (tokens.size() == 5) {
        const double radial = parse_nep_real(tokens[1], "radial cutoff");
        const double angular = parse_nep_real(tokens[2], "angular cutoff");
        std::fill(model.type_radial_cutoffs.begin(), model.type_radial_cutoffs.end(), radial);
        std::fill(model.type_angular_cutoffs.begin(), model.type_angular_cutoffs.end(), angular);
    } else if (tokens.size() == 2 * types + 3) {
        for (std::size_t i = 0; i < types; ++i) {
            model.type_radial_cutoffs[i] = parse_nep_real(tokens[1 + 2 * i], "radial cutoff");
            model.type_angular_cutoffs[i] = parse_nep_real(tokens[2 + 2 * i], "angular cutoff");
        }
    } else {
        throw_invalid("NEP cutoff line has an invalid number of values");
    }
    for (std::size_t i = 0; i < types; ++i) {
        if (model.type_radial_cutoffs[i] <= 0.0 || model.type_angular_cutoffs[i] <= 0.0) {
            throw_invalid("NEP cutoffs must be positive");
        }
    }
    model.radial_cutoff =
        *std::max_element(model.type_radial_cutoffs.begin(), model.type_radial_cutoffs.end());
    model.angular_cutoff =
        *std::max_element(model.type_angular_cutoffs.begin(), model.type_angular_cutoffs.end());
}

void read_sizes(TokenLineReader& reader, std::vector<std::string_view>& tokens, NepModel& model) {
    require_next(reader, tokens);
    if (tokens.size() != 3 || tokens[0] != "n_max") {
        throw_invalid("invalid NEP n_max line");
    }
    model.n_max_radial = parse_nep_int(tokens[1], "radial n_max");
    model.n_max_angular = parse_nep_int(tokens[2], "angular n_max");

    require_next(reader, tokens);
    if (tokens.size() != 3 || tokens[0] != "basis_size") {
        throw_invalid("invalid NEP basis_size line");
    }
    model.basis_size_radial = parse_nep_int(tokens[1], "radial basis size");
    model.basis_size_angular = parse_nep_int(tokens[2], "angular basis size");

    require_next(reader, tokens);
    if (tokens.size() < 4 || tokens[0] != "l_max") {
        throw_invalid("invalid NEP l_max line");
    }
    model.l_max = parse_nep_int(tokens[1], "l_max");
    if (model.l_max < 0 || model.l_max > 8) {
        throw_invalid("NEP l_max must be in [0, 8]");
    }
    std::int32_t blocks = model.l_max;
    for (std::size_t f = 0; f < kNepAngularFlagCount; ++f) {
        if (2 + f < tokens.size()) {
            model.angular_flags[f] = parse_nep_int(tokens[2 + f], "NEP angular flag") != 0;
            blocks += model.angular_flags[f] ? 1 : 0;
        }
    }
    model.angular_block_count = blocks;

    // 64-bit: n_max near the int32 limit must not wrap into the accepted range.
    const std::int64_t dim = (std::int64_t{model.n_max_radial} + 1) +
                             std::int64_t{blocks} * (std::int64_t{model.n_max_angular} + 1);
    if (model.n_max_radial < 0 || model.n_max_angular < 0 || model.basis_size_radial < 0 ||
        model.basis_size_angular < 0 || dim < 1 || dim > 256) {
        throw_invalid("invalid NEP descriptor dimensions");
    }
    model.descriptor_dim = static_cast<std::int32_t>(dim);
}

// Network size A. The file's layer sizes and type count are unbounded, so the
// products are checked rather than left to wrap.
std::uint64_t network_size(const std::vector<std::string_view>& tokens, const NepModel& model) {
    if (tokens.size() != 3 || tokens[0] != "ANN") {
        throw_invalid("invalid NEP ANN line");
    }
    const std::int32_t n1 = parse_nep_int(tokens[1], "NEP first hidden layer size");
    const std::int32_t n2 = parse_nep_int(tokens[2], "NEP second hidden layer size");
    if (n1 < 1 || n2 < 0) {
        throw_invalid("invalid NEP ANN sizes");
    }
    const char* what = "NEP network";
    const std::int64_t d = model.descriptor_dim;
    const std::int64_t t = model.num_types;
    if (n2 == 0) {
        const std::int64_t layer = checked_mul(d + 2, n1, what);
        if (model.version == 3) {
            return static_cast<std::uint64_t>(layer);
        }
        if (model.version == 4) {
            return static_cast<std::uint64_t>(checked_mul(layer, t, what));
        }
        return static_cast<std::uint64_t>(checked_mul(checked_add(layer, 1, what), t, what));
    }
    if (model.version != 4) {
        throw_invalid("unsupported two-layer NEP model");
    }
    const std::int64_t per_type = checked_add(checked_add(checked_mul(n1, d, what), n1, what),
                                              checked_mul(n2, std::int64_t{n1} + 2, what), what);
    return static_cast<std::uint64_t>(checked_mul(per_type, t, what));
}

// Where each stored part of the parameter block starts and how long it is.
struct ParameterLayout {
    std::uint64_t skipped = 0;  ///< A + 1 network values, not stored
    std::uint64_t radial = 0;   ///< Cr
    std::uint64_t angular = 0;  ///< Ca
    std::uint64_t scaler = 0;   ///< D
    std::uint64_t total = 0;    ///< sum of the four (saturating)
};

// Converts every remaining token (so a malformed one anywhere is reported) but
// keeps only the values that will be stored: memory never exceeds what the
// file actually holds, whatever sizes it claims. Returns the token count.
std::uint64_t read_parameter_block(TokenLineReader& reader, std::vector<std::string_view>& tokens,
                                   std::uint64_t keep_from, std::uint64_t keep_until,
                                   std::vector<double>& kept) {
    std::uint64_t count = 0;
    while (reader.next(tokens)) {
        for (const std::string_view token : tokens) {
            const double value = parse_nep_real(token, "NEP parameter");
            if (count >= keep_from && count < keep_until) {
                kept.push_back(value);
            }
            ++count;
        }
    }
    return count;
}

// From file order (n*(b+1) + k)*T^2 + p to pair order (p*(nmax+1) + n)*(b+1) + k.
std::vector<double> to_pair_order(const std::vector<double>& raw, std::size_t n_count,
                                  std::size_t basis_count, std::size_t pairs) {
    std::vector<double> ordered(raw.size());
    for (std::size_t n = 0; n < n_count; ++n) {
        for (std::size_t k = 0; k < basis_count; ++k) {
            for (std::size_t p = 0; p < pairs; ++p) {
                ordered[(p * n_count + n) * basis_count + k] =
                    raw[(n * basis_count + k) * pairs + p];
            }
        }
    }
    return ordered;
}

void build_pair_tables(NepModel& model) {
    const auto types = static_cast<std::size_t>(model.num_types);
    const std::size_t pairs = types * types;  // bounded: Cr >= T^2 values were read
    model.pair_radial_cutoffs.resize(pairs);
    model.pair_angular_cutoffs.resize(pairs);
    for (std::size_t i = 0; i < types; ++i) {
        for (std::size_t j = 0; j < types; ++j) {
            model.pair_radial_cutoffs[i * types + j] =
                (model.type_radial_cutoffs[i] + model.type_radial_cutoffs[j]) * 0.5;
            model.pair_angular_cutoffs[i * types + j] =
                (model.type_angular_cutoffs[i] + model.type_angular_cutoffs[j]) * 0.5;
        }
    }
    model.radial_coefficients =
        to_pair_order(model.radial_coefficients_raw, std::size_t(model.n_max_radial) + 1,
                      std::size_t(model.basis_size_radial) + 1, pairs);
    model.angular_coefficients =
        to_pair_order(model.angular_coefficients_raw, std::size_t(model.n_max_angular) + 1,
                      std::size_t(model.basis_size_angular) + 1, pairs);
}

void read_parameters(TokenLineReader& reader, std::vector<std::string_view>& tokens,
                     std::uint64_t network, NepModel& model) {
    const std::uint64_t t = static_cast<std::uint64_t>(model.num_types);
    const std::uint64_t pairs = t * t;  // T < 2^31, so T^2 fits in 64 bits
    // The size products are formed before the block is read, but their
    // overflow is reported after it, as the read order requires.
    std::uint64_t radial = 0;
    std::uint64_t angular = 0;
    bool overflow = false;
    try {
        radial = checked_size_product(
            checked_size_product(std::uint64_t(model.n_max_radial) + 1,
                                 std::uint64_t(model.basis_size_radial) + 1, "radial basis"),
            pairs, "radial coefficients");
        angular = checked_size_product(
            checked_size_product(std::uint64_t(model.n_max_angular) + 1,
                                 std::uint64_t(model.basis_size_angular) + 1, "angular basis"),
            pairs, "angular coefficients");
    } catch (const std::overflow_error&) {
        overflow = true;
    }
    ParameterLayout layout;
    layout.skipped = saturating_add(network, 1);
    layout.radial = radial;
    layout.angular = angular;
    layout.scaler = static_cast<std::uint64_t>(model.descriptor_dim);
    layout.total = saturating_add(saturating_add(layout.skipped, radial),
                                  saturating_add(angular, layout.scaler));

    std::vector<double> kept;
    const std::uint64_t count =
        read_parameter_block(reader, tokens, layout.skipped, overflow ? 0 : layout.total, kept);
    if (overflow) {
        // Re-run the products to raise the first overflow with its own message.
        checked_size_product(
            checked_size_product(std::uint64_t(model.n_max_radial) + 1,
                                 std::uint64_t(model.basis_size_radial) + 1, "radial basis"),
            pairs, "radial coefficients");
        checked_size_product(
            checked_size_product(std::uint64_t(model.n_max_angular) + 1,
                                 std::uint64_t(model.basis_size_angular) + 1, "angular basis"),
            pairs, "angular coefficients");
    }
    // A saturated total exceeds any count the file can hold: truncated.
    if (count < layout.total) {
        throw_invalid("NEP model parameter block is truncated");
    }
    const auto r = static_cast<std::ptrdiff_t>(radial);
    const auto a = static_cast<std::ptrdiff_t>(angular);
    model.radial_coefficients_raw.assign(kept.begin(), kept.begin() + r);
    model.angular_coefficients_raw.assign(kept.begin() + r, kept.begin() + r + a);
    model.q_scaler.assign(kept.begin() + r + a, kept.end());
}

// Counts that size the working arrays of every compute call, far above any
// real model: one type per known element, and 255 as D <= 256 already holds
// the radial n_max (and the angular one whenever an angular block exists).
// They are checked after the parameter block, so a file that is refused for
// its format or its length keeps that message.
constexpr std::int32_t kMaxNepTypes = 118;
constexpr std::int32_t kMaxNepCount = 255;

void check_work_bounds(const NepModel& model) {
    if (model.num_types > kMaxNepTypes) {
        throw_invalid("NEP number of atom types must be in [1, 118]");
    }
    const struct {
        std::int32_t value;
        const char* message;
    } counts[] = {
        {model.n_max_radial, "NEP radial n_max must be in [0, 255]"},
        {model.n_max_angular, "NEP angular n_max must be in [0, 255]"},
        {model.basis_size_radial, "NEP radial basis size must be in [0, 255]"},
        {model.basis_size_angular, "NEP angular basis size must be in [0, 255]"},
    };
    for (const auto& count : counts) {
        if (count.value > kMaxNepCount) {
            throw_invalid(count.message);
        }
    }
}

}  // namespace

std::int32_t nep_atomic_number(std::string_view symbol) {
    for (std::size_t i = 0; i < kElementSymbols.size(); ++i) {
        if (kElementSymbols[i] == symbol) {
            return static_cast<std::int32_t>(i + 1);
        }
    }
    return 0;
}

std::int32_t parse_nep_int(std::string_view token, std::string_view field) {
    std::string_view digits = token;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    // from_chars takes no sign of its own here, so "+-5" and "--5" fail.
    std::uint64_t magnitude = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
        invalid_token(field, token);
    }
    const std::uint64_t limit =
        negative ? std::uint64_t{1} << 31 : std::uint64_t{std::numeric_limits<std::int32_t>::max()};
    if (magnitude > limit) {
        invalid_token(field, token);
    }
    return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                    : static_cast<std::int32_t>(magnitude);
}

double parse_nep_real(std::string_view token, std::string_view field) {
    // strtod needs a terminated string; a token with an embedded NUL stops
    // early and so fails the whole-token test.
    const std::string text(token);
    if (text.empty() || is_space(text[0])) {
        invalid_token(field, token);
    }
    char* end = nullptr;
    errno = 0;
    const double value = strtod_l(text.c_str(), &end, c_locale());
    if (errno == ERANGE || end != text.c_str() + text.size() || !is_finite(value)) {
        invalid_token(field, token);
    }
    return value;
}

std::uint64_t checked_size_product(std::uint64_t a, std::uint64_t b, const char* what) {
    return unsigned_checked_mul(a, b, std::string("NEP ") + what + " is too large");
}

NepModelHandle load_nep_model(const std::string& path) {
    // Only regular files: a directory, FIFO or device (/dev/zero) would read
    // as garbage, block or never end.
    std::error_code ec;
    const bool regular = path.find('\0') == std::string::npos &&
                         std::filesystem::is_regular_file(std::filesystem::path(path), ec);
    std::ifstream in;
    if (regular) {
        in.open(path, std::ios::in | std::ios::binary);
    }
    if (!regular || !in.is_open()) {
        throw_runtime("could not open NEP model: " + path);
    }
    auto model = std::make_shared<NepModel>();
    model->model_path = path;
    TokenLineReader reader(in);
    std::vector<std::string_view> tokens;

    if (!reader.next(tokens)) {
        throw_invalid("invalid NEP model header");
    }
    read_header(tokens, *model);
    require_next(reader, tokens);
    if (tokens[0] == "zbl") {
        require_next(reader, tokens);
    }
    read_cutoffs(tokens, *model);
    read_sizes(reader, tokens, *model);
    require_next(reader, tokens);
    const std::uint64_t network = network_size(tokens, *model);
    read_parameters(reader, tokens, network, *model);
    check_work_bounds(*model);
    build_pair_tables(*model);
    return model;
}

}  // namespace velnor
