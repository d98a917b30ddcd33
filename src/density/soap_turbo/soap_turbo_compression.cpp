/*
 * Turns a compression setting into a sparse linear map from full spectrum values, one per radial
 * pair a <= a2 and degree l, to output features. The setting is normalised and parsed, then
 * combined with the species blocks into a layout. The feature count and the map are both derived
 * from that layout, so their widths agree. Building the map walks the full values in storage
 * order, collects weighted targets, and groups them by feature into start, index and weight
 * arrays.
 */
#include "density/soap_turbo/soap_turbo_compression.hpp"

#include <algorithm>

#include "core/checked_size.hpp"
#include "core/errors.hpp"
#include "core/maths/constants.hpp"

namespace velnor {

namespace {

constexpr const char* kCountWhat = "SOAPTurbo feature count";
constexpr double kInvSqrt2 = 0.7071067811865475;

// Sizes shared by the feature count and the walk. f1 * f2 is the number of values the index u can
// take, and g1 * g2 the number w can take; a factor of 1 merges all channels or all species.
struct Layout {
    std::int64_t n_radial = 0;     ///< N
    std::int64_t n_l = 0;          ///< L + 1
    std::int64_t n_species = 0;    ///< S
    std::int64_t first_alpha = 0;  ///< A
    SoapTurboCompressionCode code;
    // Digit factors of a d_e code.
    std::int64_t f1 = 1, f2 = 1, g1 = 1, g2 = 1;
};

bool alphas_equal(const std::vector<std::int32_t>& alpha) {
    return std::all_of(alpha.begin(), alpha.end(), [&](std::int32_t a) { return a == alpha[0]; });
}

// The layout of options whose sizes the checks accept, or nothing.
std::optional<Layout> layout_of(const SoapTurboOptions& options) {
    // Returns nothing where a check fails, so that one caller can answer 0 and the other can
    // throw. The length test comes first because alpha[0] is read further down.
    const auto& alpha = options.alpha_max;
    if (options.species.empty() || alpha.size() != options.species.size()) {
        return std::nullopt;
    }
    if (options.l_max < 0 || options.l_max > kSoapTurboMaxLMax) {
        return std::nullopt;
    }
    Layout layout;
    for (const std::int32_t a : alpha) {
        if (a < 1 || a > kSoapTurboMaxAlpha) {
            return std::nullopt;
        }
        layout.n_radial = checked_add(layout.n_radial, a, kCountWhat);
    }
    const auto code =
        parse_soap_turbo_compression(normalize_soap_turbo_compression(options.compression));
    if (!code || (code->kind == SoapTurboCompressionCode::Kind::digits && !alphas_equal(alpha))) {
        return std::nullopt;
    }
    layout.code = *code;
    layout.n_l = std::int64_t{options.l_max} + 1;
    layout.n_species = static_cast<std::int64_t>(options.species.size());
    layout.first_alpha = alpha[0];
    if (code->kind == SoapTurboCompressionCode::Kind::digits) {
        // For code 1_2 with alpha_max 8 and 3 species: f1 = 8, f2 = 3, g1 = 1, g2 = 3. That gives
        // 24 values of u times 3 of w, or 72 features per degree. Code 0_0 has all factors at 1
        // and one feature per degree.
        layout.f1 = code->d >= 1 ? layout.first_alpha : 1;
        layout.f2 = code->e >= 1 ? layout.n_species : 1;
        layout.g1 = code->d == 2 ? layout.first_alpha : 1;
        layout.g2 = code->e == 2 ? layout.n_species : 1;
    }
    return layout;
}

// n(n+1)/2 in checked arithmetic.
std::int64_t triangle(std::int64_t n) {
    // Halves the even factor before multiplying, so the division is exact and the checked product
    // is the result itself: n = 4 gives 2 * 5 = 10 and n = 5 gives 5 * 3 = 15.
    const std::int64_t a = (n % 2 == 0) ? n / 2 : n;
    const std::int64_t b = (n % 2 == 0) ? n + 1 : (n + 1) / 2;
    return checked_mul(a, b, kCountWhat);
}

// Without a digit 1, f and g are equal and a pair is symmetric, so a triangle of pairs is enough.
// A digit 1 keeps a channel or species on one side of the pair and drops it on the other, which
// needs the full m by g rectangle.
bool codes_mix_radial(const SoapTurboCompressionCode& code) { return code.d == 1 || code.e == 1; }

std::int64_t feature_count_of(const Layout& layout) {
    using Kind = SoapTurboCompressionCode::Kind;
    switch (layout.code.kind) {
        case Kind::full:
            return checked_mul(triangle(layout.n_radial), layout.n_l, kCountWhat);
        case Kind::trivial: {
            // Pairs touching a block start: all pairs minus those among the
            // N - S indices that start no block.
            const std::int64_t pairs =
                triangle(layout.n_radial) - triangle(layout.n_radial - layout.n_species);
            // With alpha_max {3, 2}, N = 5 and S = 2: 15 pairs in all, less the 6 among the three
            // indices that start no block, leaves 9 per degree.
            return checked_mul(pairs, layout.n_l, kCountWhat);
        }
        case Kind::digits:
            break;
    }
    const std::int64_t m = checked_mul(layout.f1, layout.f2, kCountWhat);
    if (!codes_mix_radial(layout.code)) {
        return checked_mul(triangle(m), layout.n_l, kCountWhat);
    }
    const std::int64_t g = checked_mul(layout.g1, layout.g2, kCountWhat);
    return checked_mul(checked_mul(m, g, kCountWhat), layout.n_l, kCountWhat);
}

// One (target feature, full index, weight) triple of the walk.
struct MapEntry {
    std::int64_t feature;
    std::uint64_t index;
    double weight;
};

// Emits the targets of one full value (a, a2, l) with full index i.
class MapWalker {
public:
    // Keeps a reference, so the layout must outlive the walker.
    explicit MapWalker(const Layout& layout)
        : layout_(layout), block_start_(static_cast<std::size_t>(layout.n_radial), false) {}

    // All block starts must be marked before the first visit, because the trivial code decides on
    // them at once.
    void mark_block_start(std::int64_t a) { block_start_[static_cast<std::size_t>(a)] = true; }

    void visit(std::int64_t a, std::int64_t a2, std::int64_t l, std::uint64_t i,
               std::vector<MapEntry>& out) {
        using Kind = SoapTurboCompressionCode::Kind;
        switch (layout_.code.kind) {
            case Kind::full:
                out.push_back({static_cast<std::int64_t>(i), i, 1.0});
                return;
            case Kind::trivial:
                // Features are numbered by a running counter, so this code depends on visit being
                // called exactly once per full value and in storage order.
                if (block_start_[static_cast<std::size_t>(a)] ||
                    block_start_[static_cast<std::size_t>(a2)]) {
                    out.push_back({next_trivial_++, i, 1.0});
                }
                return;
            case Kind::digits:
                break;
        }
        const std::int64_t nl = layout_.n_l;
        if (!codes_mix_radial(layout_.code)) {
            const std::int64_t ua = u(a), ub = u(a2);
            const std::int64_t lo = std::min(ua, ub), hi = std::max(ua, ub);
            const std::int64_t m = layout_.f1 * layout_.f2;
            // Position in a row-wise upper triangle of size m. For m = 3 the pair (1, 2) gives 1 *
            // 6 / 2 + 1 = 4, after (0,0), (0,1), (0,2) and (1,1).
            const std::int64_t pair = lo * (2 * m + 1 - lo) / 2 + (hi - lo);
            // The walk meets an off-diagonal pair once, for both of its orders. If its full value
            // is sqrt(2) times p(a, a2), the two orders add up to 2p on a merged diagonal target,
            // which takes another factor sqrt(2).
            const double weight = (ua == ub && a != a2) ? kSqrt2 : 1.0;
            out.push_back({pair * nl + l, i, weight});
            return;
        }
        const std::int64_t t_ab = t(a, a2);
        // A diagonal pair has only one order, so it must not be split or scaled.
        if (a == a2) {
            out.push_back({t_ab * nl + l, i, 1.0});
            return;
        }
        const std::int64_t t_ba = t(a2, a);
        // The two orders of a pair can have different targets here. Each then gets 1/sqrt(2) of
        // the value; if both fall on the same target, the two shares add up to sqrt(2) and are
        // written as one entry.
        if (t_ab == t_ba) {
            out.push_back({t_ab * nl + l, i, kSqrt2});
        } else {
            out.push_back({t_ab * nl + l, i, kInvSqrt2});
            out.push_back({t_ba * nl + l, i, kInvSqrt2});
        }
    }

private:
    // Channel within a block and, below, the block number. Both assume equal blocks of
    // first_alpha: with 8 channels, index 19 is channel 3 of block 2.
    std::int64_t rho(std::int64_t a) const { return a % layout_.first_alpha; }
    std::int64_t sigma(std::int64_t a) const { return a / layout_.first_alpha; }
    std::int64_t u(std::int64_t a) const {
        // A factor of 1 makes its remainder 0 and so drops that part. Index 19 with blocks of 8
        // maps to 3 + 8 * 2 = 19 for f1 = 8 and f2 = 3, but to 2 for f1 = 1 and f2 = 3.
        return (rho(a) % layout_.f1) + layout_.f1 * (sigma(a) % layout_.f2);
    }
    std::int64_t w(std::int64_t a) const {
        return (rho(a) % layout_.g1) + layout_.g1 * (sigma(a) % layout_.g2);
    }
    std::int64_t t(std::int64_t a, std::int64_t a2) const {
        // Row-wise index with u as the row and w as the column, below f1 * f2 * g1 * g2. For code
        // 1_2 with 8 channels and 3 species, a = 19 and a2 = 9 give 19 * 3 + 1 = 58.
        return u(a) * layout_.g1 * layout_.g2 + w(a2);
    }

    const Layout& layout_;
    std::vector<bool> block_start_;
    std::int64_t next_trivial_ = 0;
};

}  // namespace

std::string normalize_soap_turbo_compression(const std::string& compression) {
    std::string result = compression;
    for (char& ch : result) {
        // Lowers ASCII letters by hand, independent of the locale. Blanks are kept, so a padded
        // setting does not parse.
        if (ch >= 'A' && ch <= 'Z') {
            ch = static_cast<char>(ch - 'A' + 'a');
        }
    }
    if (result == "off" || result == "none") {
        result.clear();
    }
    return result;
}

std::optional<SoapTurboCompressionCode> parse_soap_turbo_compression(
    const std::string& normalized) {
    using Kind = SoapTurboCompressionCode::Kind;
    if (normalized.empty()) {
        return SoapTurboCompressionCode{Kind::full, 0, 0};
    }
    if (normalized == "trivial") {
        return SoapTurboCompressionCode{Kind::trivial, 0, 0};
    }
    const auto is_digit = [](char ch) { return ch >= '0' && ch <= '2'; };
    // The length is tested first, so the characters are read only when they exist. "2_1" gives d =
    // 2 and e = 1. Capitals do not match, so the text has to be normalised beforehand.
    if (normalized.size() == 3 && normalized[1] == '_' && is_digit(normalized[0]) &&
        is_digit(normalized[2])) {
        return SoapTurboCompressionCode{Kind::digits, normalized[0] - '0', normalized[2] - '0'};
    }
    return std::nullopt;
}

// An invalid layout gives 0, not an exception; a count that overflows is still left to the checked
// arithmetic.
std::int64_t soap_turbo_feature_count(const SoapTurboOptions& options) {
    const auto layout = layout_of(options);
    return layout ? feature_count_of(*layout) : 0;
}

SoapTurboCompressionMap build_soap_turbo_compression_map(const SoapTurboOptions& options) {
    const auto layout = layout_of(options);
    if (!layout) {
        throw_runtime("internal SOAPTurbo feature layout mismatch");
    }
    SoapTurboCompressionMap map;
    map.feature_count = feature_count_of(*layout);
    map.full_size = checked_mul(triangle(layout->n_radial), layout->n_l, kCountWhat);
    // Off-diagonal values of the 1-codes can feed two features.
    const std::int64_t capacity = checked_mul(map.full_size, 2, kCountWhat);
    check_memory_budget(capacity, sizeof(MapEntry) + sizeof(std::uint64_t) + sizeof(double),
                        "SOAPTurbo compression map");

    MapWalker walker(*layout);
    std::int64_t start = 0;
    for (const std::int32_t a : options.alpha_max) {
        // Marks the first radial index of each species: alpha_max {3, 2} marks 0 and 3.
        walker.mark_block_start(start);
        start += a;
    }
    std::vector<MapEntry> entries;
    entries.reserve(static_cast<std::size_t>(map.full_size));
    std::uint64_t i = 0;
    for (std::int64_t a = 0; a < layout->n_radial; ++a) {
        for (std::int64_t a2 = a; a2 < layout->n_radial; ++a2) {
            // i counts the full values with l running fastest, then a2, then a. The stored indices
            // are used directly on the spectrum, so this nesting has to match the spectrum's
            // layout.
            for (std::int64_t l = 0; l < layout->n_l; ++l, ++i) {
                walker.visit(a, a2, l, i, entries);
            }
        }
    }

    // Group by feature, keeping walk order inside each list (counting sort).
    map.starts.assign(static_cast<std::size_t>(map.feature_count) + 1, 0);
    for (const MapEntry& entry : entries) {
        // Guards the array writes below: a target outside the counted features would write past
        // starts.
        if (entry.feature < 0 || entry.feature >= map.feature_count) {
            throw_runtime("internal SOAPTurbo feature layout mismatch");
        }
        // Counting one place further on lets the running sum turn counts into start positions:
        // counts 2, 0, 1 become starts 0, 2, 2, 3.
        ++map.starts[static_cast<std::size_t>(entry.feature) + 1];
    }
    for (std::size_t k = 1; k < map.starts.size(); ++k) {
        map.starts[k] += map.starts[k - 1];
    }
    map.indices.resize(entries.size());
    map.weights.resize(entries.size());
    // Holds the next free slot of each feature. It is a copy because starts itself must stay
    // unchanged for the readers of the map; the last entry is the total and needs no slot.
    std::vector<std::int64_t> fill(map.starts.begin(), map.starts.end() - 1);
    for (const MapEntry& entry : entries) {
        const auto slot = static_cast<std::size_t>(fill[static_cast<std::size_t>(entry.feature)]++);
        map.indices[slot] = entry.index;
        map.weights[slot] = entry.weight;
    }
    return map;
}

}  // namespace velnor
