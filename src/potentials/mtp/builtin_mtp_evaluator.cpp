#include "potentials/mtp/builtin_mtp_evaluator.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/checked_size.hpp"
#include "core/errors.hpp"
#include "core/finite.hpp"
#include "core/neighbor_row.hpp"

namespace velnor {

namespace {

constexpr std::int32_t kMaxTensorRank = 5;

// Signed 64-bit arithmetic for the unchecked option values of feature_count.
constexpr CheckedCount kCount("MTP feature count is too large");

constexpr std::size_t pow3(std::size_t l) {
    std::size_t p = 1;
    for (std::size_t i = 0; i < l; ++i) {
        p *= 3;
    }
    return p;
}

// Components of the ranks 0 .. rank of one channel: 3^0 + ... + 3^rank.
constexpr std::size_t components_up_to(std::size_t rank) {
    std::size_t total = 0;
    std::size_t p = 1;
    for (std::size_t l = 0; l <= rank; ++l, p *= 3) {
        total += p;
    }
    return total;
}

// Ranks 1 .. L of the lane products from rank 0, each rank from the one
// below with compile-time offsets and lengths.
template <std::size_t L, std::size_t Lanes>
void build_rank(double (*tensors)[Lanes], const double (&n)[3]) {
    if constexpr (L > 0) {
        build_rank<L - 1, Lanes>(tensors, n);
        constexpr std::size_t kPrevCount = pow3(L - 1);
        constexpr std::size_t kPrev = components_up_to(L - 1) - kPrevCount;
        constexpr std::size_t kOut = kPrev + kPrevCount;
        for (std::size_t i = 0; i < 3; ++i) {
            const double ni = n[i];
            for (std::size_t j = 0; j < kPrevCount; ++j) {
                for (std::size_t c = 0; c < Lanes; ++c) {
                    tensors[kOut + j + kPrevCount * i][c] = tensors[kPrev + j][c] * ni;
                }
            }
        }
    }
}

// For `Lanes` adjacent channels with radial values radial[0 .. Lanes): the
// products R * n_i1 * ... * n_il (left to right) of every rank 0 .. Rank,
// built as the rank-(l-1) products times n_il (component (J, i) at
// J + 3^(l-1) * i), added to the moments, component k of channel c at
// acc[k * stride + c]. Fixed lengths and the channel innermost let each
// component be one vector operation over the lanes.
template <std::size_t Rank, std::size_t Lanes>
void accumulate_channels(const double* radial, const double (&n)[3], double* acc,
                         std::size_t stride) {
    constexpr std::size_t kComponents = components_up_to(Rank);
    double tensors[kComponents][Lanes];
    for (std::size_t c = 0; c < Lanes; ++c) {
        tensors[0][c] = radial[c];
    }
    build_rank<Rank, Lanes>(tensors, n);
    for (std::size_t k = 0; k < kComponents; ++k) {
        for (std::size_t c = 0; c < Lanes; ++c) {
            acc[k * stride + c] += tensors[k][c];
        }
    }
}

// All `count` channels of one neighbour, eight or four at a time (one or two
// AVX2 registers per component), then one by one.
template <std::size_t Rank>
void accumulate_neighbor(const double* radial, std::size_t count, const double (&n)[3], double* acc,
                         std::size_t stride) {
    std::size_t c = 0;
    for (; c + 8 <= count; c += 8) {
        accumulate_channels<Rank, 8>(radial + c, n, acc + c, stride);
    }
    for (; c + 4 <= count; c += 4) {
        accumulate_channels<Rank, 4>(radial + c, n, acc + c, stride);
    }
    for (; c < count; ++c) {
        accumulate_channels<Rank, 1>(radial + c, n, acc + c, stride);
    }
}

}  // namespace

std::int64_t builtin_mtp_feature_count(const MtpOptions& o) {
    const auto s = static_cast<std::int64_t>(o.species.size());
    const std::int64_t t = kCount.mul(kCount.mul(s, o.radial_funcs_count), o.radial_basis_size);
    const std::int64_t r = o.max_rank;
    const std::int64_t traces = kCount.mul(t, r / 2 + 1);
    const std::int64_t pairs = kCount.mul(kCount.add(t, kCount.mul(t, r)), kCount.add(t, 1)) / 2;
    return kCount.add(traces, pairs);
}

void check_builtin_mtp_parameters(const MtpOptions& o) {
    if (!is_finite(o.min_dist) || !is_finite(o.max_dist) || !(o.min_dist >= 0.0) ||
        !(o.max_dist > o.min_dist) || o.radial_basis_size < 1 || o.radial_funcs_count < 1 ||
        o.max_rank < 0 || o.max_rank > kMaxTensorRank || o.num_threads < 0) {
        throw_invalid("invalid MTP parameters");
    }
}

BuiltinMtpEvaluator::BuiltinMtpEvaluator(const MtpOptions& o)
    : min_dist_(o.min_dist),
      max_dist_(o.max_dist),
      f_count_(static_cast<std::size_t>(o.radial_funcs_count)),
      b_count_(static_cast<std::size_t>(o.radial_basis_size)),
      rank_(static_cast<std::size_t>(o.max_rank)),
      width_(builtin_mtp_feature_count(o)) {
    const std::int64_t per_species =
        checked_mul(o.radial_funcs_count, o.radial_basis_size, "MTP channel count");
    const std::int64_t t =
        checked_mul(static_cast<std::int64_t>(o.species.size()), per_species, "MTP channel count");
    channels_ = static_cast<std::size_t>(t);
    components_ = 0;
    for (std::size_t l = 0; l <= rank_; ++l) {
        rank_offset_.push_back(components_);
        components_ += pow3(l);
    }
    const std::int64_t moment_count =
        checked_mul(t, static_cast<std::int64_t>(components_), "MTP moment array");
    check_memory_budget(checked_add(moment_count, per_species, "MTP scratch"), sizeof(double),
                        "MTP scratch");
    moments_.assign(static_cast<std::size_t>(moment_count), 0.0);
    powers_.assign(f_count_, 1.0);
    chebyshev_.assign(b_count_, 1.0);
    radial_.assign(static_cast<std::size_t>(per_species), 0.0);
}

// Adds R * n_i1 * ... * n_il (multiplied left to right) to every component of
// the neighbour's F*B channels. The rank-l products are the rank-(l-1) ones
// times n_il: component (J, i) sits at J + 3^(l-1) * i.
void BuiltinMtpEvaluator::add_neighbor(std::int32_t species, double d, const double* vec) {
    const double x = (d - min_dist_) / (max_dist_ - min_dist_);
    const double half = (std::cos(std::numbers::pi * x) + 1.0) * 0.5;
    const double cut = half * half;
    const double y = std::fma(2.0, x, -1.0);
    const double inv = 1.0 / d;
    const double n[3] = {inv * vec[0], inv * vec[1], inv * vec[2]};
    for (std::size_t p = 1; p < f_count_; ++p) {
        powers_[p] = std::pow(x, static_cast<double>(p));
    }
    if (b_count_ > 1) {
        chebyshev_[1] = y;
    }
    for (std::size_t k = 2; k < b_count_; ++k) {
        chebyshev_[k] = (2.0 * y) * chebyshev_[k - 1] - chebyshev_[k - 2];
    }
    for (std::size_t p = 0; p < f_count_; ++p) {
        const double weight = cut * powers_[p];
        for (std::size_t k = 0; k < b_count_; ++k) {
            radial_[p * b_count_ + k] = weight * chebyshev_[k];
        }
    }
    const std::size_t fb = radial_.size();
    const std::size_t t = channels_;
    double* acc = moments_.data() + static_cast<std::size_t>(species) * fb;
    switch (rank_) {
        case 0:
            accumulate_neighbor<0>(radial_.data(), fb, n, acc, t);
            break;
        case 1:
            accumulate_neighbor<1>(radial_.data(), fb, n, acc, t);
            break;
        case 2:
            accumulate_neighbor<2>(radial_.data(), fb, n, acc, t);
            break;
        case 3:
            accumulate_neighbor<3>(radial_.data(), fb, n, acc, t);
            break;
        case 4:
            accumulate_neighbor<4>(radial_.data(), fb, n, acc, t);
            break;
        default:
            accumulate_neighbor<5>(radial_.data(), fb, n, acc, t);
            break;
    }
}

// Block A: per channel u, the traces of its tensors of ranks 0, 2, 4, ...:
// the sum, in component order (first index fastest), of the entries
// (i1, i1, i2, i2, ...), whose index is 4 * (i1 + 9 * i2 + 81 * i3 ...).
void BuiltinMtpEvaluator::write_traces(double* row) const {
    const std::size_t q_count = rank_ / 2 + 1;
    const std::size_t t = channels_;
    for (std::size_t u = 0; u < t; ++u) {
        const double* channel = moments_.data() + u;  // component k at channel[k * t]
        row[u * q_count] = channel[0];
        for (std::size_t q = 1; q < q_count; ++q) {
            const double* block = channel + rank_offset_[2 * q] * t;
            const std::size_t terms = pow3(q);
            double sum = 0.0;
            for (std::size_t m = 0; m < terms; ++m) {
                std::size_t comp = 0;
                std::size_t scale = 4;
                for (std::size_t rest = m; rest > 0; rest /= 3, scale *= 9) {
                    comp += (rest % 3) * scale;
                }
                sum += block[comp * t];
            }
            row[u * q_count + q] = sum;
        }
    }
}

// Block B: for each rank, each pair u <= v, the sum over components (in
// component order) of M_u * M_v. In the component-major layout the loop runs
// over v innermost, so each pair's sum is still taken component by
// component from zero (the row is zero on entry).
void BuiltinMtpEvaluator::write_contractions(double* row) const {
    const std::size_t t = channels_;
    const std::size_t pairs = t * (t + 1) / 2;
    double* out = row + t * (rank_ / 2 + 1);
    for (std::size_t l = 0; l <= rank_; ++l) {
        const std::size_t first = rank_offset_[l];
        const std::size_t count = pow3(l);
        double* rank_out = out + l * pairs;
        for (std::size_t u = 0; u < t; ++u) {
            double* pair_out = rank_out + u * (2 * t + 1 - u) / 2;  // pairs of channels before u
            for (std::size_t k = first; k < first + count; ++k) {
                const double* values = moments_.data() + k * t;
                const double a = values[u];
                for (std::size_t v = u; v < t; ++v) {
                    pair_out[v - u] += a * values[v];
                }
            }
        }
    }
}

void BuiltinMtpEvaluator::atom_row(std::int64_t atom, const NeighborGraph& graph,
                                   const std::int32_t* atom_species, double* row) {
    std::fill(moments_.begin(), moments_.end(), 0.0);
    for (const NeighborEntry entry : NeighborRow(graph, atom, kSkipSelfAndZeroDistance)) {
        const double d = entry.distance();
        if (d < min_dist_ || d > max_dist_) {
            continue;
        }
        add_neighbor(atom_species[entry.atom], d, entry.vector);
    }
    write_traces(row);
    write_contractions(row);
}

}  // namespace velnor
