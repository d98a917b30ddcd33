#include "potentials/mtp/mlip4_pruning.hpp"

#include <algorithm>
#include <numeric>
#include <tuple>

#include "core/errors.hpp"
#include "potentials/mtp/mlip4_gaussian_moments.hpp"
#include "potentials/mtp/mlip4_planner.hpp"

namespace velnor {
namespace {

Mlip4BasisFunction record_key(const Mlip4ComponentRecord& record) {
    return Mlip4BasisFunction{record.width, record.entries};
}

}  // namespace

// A Gram entry is the inner product of two product nodes: the expectation of
// the product of the two polynomials they compute in the reduced basic
// moments, each moment an independent standard normal variable. It is the
// integral of one network, R's tensors beside S's, whose free legs carry the
// component digits of the two records. The LDL^T pivots of these entries
// measure how much of each node the earlier ones do not already span; entries
// whose tensor counts differ at a radial index, or with an odd number of even-
// or odd-rank tensors at one, are taken as zero without integrating.
Mlip4Quad mlip4_gram_entry(const Mlip4ComponentRecord& r, const Mlip4ComponentRecord& s,
                           std::int64_t* work, Mlip4RunCache* cache) {
    const Mlip4BasisFunction kr = record_key(r);
    const Mlip4BasisFunction ks = record_key(s);
    // Per distinct radial index of the two records (at most W_R + W_S of
    // them, in increasing index order): tensor counts of R and of S, even and
    // odd ranks, rank sum. Indices used by neither record would sort last in
    // the relabelling and take no part, so they are not listed.
    struct IndexTally {
        std::int32_t mu = 0;
        std::int64_t count_r = 0;
        std::int64_t count_s = 0;
        std::int64_t even = 0;
        std::int64_t odd = 0;
        std::int64_t rank_sum = 0;
    };
    std::vector<IndexTally> tallies;
    auto tally_of = [&tallies](std::int32_t mu) -> IndexTally& {
        auto it = std::lower_bound(tallies.begin(), tallies.end(), mu,
                                   [](const IndexTally& t, std::int32_t m) { return t.mu < m; });
        if (it == tallies.end() || it->mu != mu) {
            it = tallies.insert(it, IndexTally{mu});
        }
        return *it;
    };
    auto tally = [&](const Mlip4BasisFunction& key, bool is_r) {
        for (std::int32_t t = 0; t < key.width; ++t) {
            IndexTally& entry = tally_of(key.radial(t));
            const std::int32_t rank = key.matrix(t, t);
            ++(is_r ? entry.count_r : entry.count_s);
            ++(rank % 2 == 0 ? entry.even : entry.odd);
            entry.rank_sum += rank;
        }
    };
    tally(kr, true);
    tally(ks, false);
    for (const IndexTally& entry : tallies) {
        if (entry.count_r != entry.count_s) {
            return Mlip4Quad{};
        }
    }
    for (const IndexTally& entry : tallies) {
        if (entry.even % 2 != 0 || entry.odd % 2 != 0) {
            return Mlip4Quad{};
        }
    }
    // Relabel radial indices by descending tensor count, then rank sum, then
    // index; the value does not depend on it, it only orders the work.
    std::vector<std::tuple<std::int64_t, std::int64_t, std::int32_t>> order;
    for (const IndexTally& entry : tallies) {
        order.emplace_back(-(entry.count_r + entry.count_s), -entry.rank_sum, entry.mu);
    }
    std::stable_sort(order.begin(), order.end());
    auto label_of = [&order](std::int32_t mu) {
        for (std::size_t position = 0; position < order.size(); ++position) {
            if (std::get<2>(order[position]) == mu) {
                return static_cast<std::int32_t>(position);
            }
        }
        return -1;
    };
    // Combined block-diagonal network, R's tensors then S's.
    const std::int32_t w = kr.width + ks.width;
    std::vector<std::int32_t> radial(static_cast<std::size_t>(w));
    std::vector<std::int32_t> matrix(static_cast<std::size_t>(w) * static_cast<std::size_t>(w), 0);
    std::vector<std::int32_t> rank(static_cast<std::size_t>(w));
    std::vector<std::int32_t> free(static_cast<std::size_t>(w));
    auto place = [&](const Mlip4BasisFunction& key, std::int32_t offset) {
        for (std::int32_t i = 0; i < key.width; ++i) {
            radial[static_cast<std::size_t>(offset + i)] = label_of(key.radial(i));
            rank[static_cast<std::size_t>(offset + i)] = key.matrix(i, i);
            free[static_cast<std::size_t>(offset + i)] = mlip4_free_legs(key, i);
            for (std::int32_t j = 0; j < key.width; ++j) {
                matrix[static_cast<std::size_t>((offset + i) * w + offset + j)] = key.matrix(i, j);
            }
        }
    };
    place(kr, 0);
    place(ks, kr.width);
    std::vector<std::int32_t> perm(static_cast<std::size_t>(w));
    std::iota(perm.begin(), perm.end(), 0);
    std::stable_sort(perm.begin(), perm.end(), [&](std::int32_t a, std::int32_t b) {
        const auto ua = static_cast<std::size_t>(a);
        const auto ub = static_cast<std::size_t>(b);
        return std::tie(radial[ua], rank[ua]) < std::tie(radial[ub], rank[ub]);
    });
    std::vector<std::int32_t> position_of(static_cast<std::size_t>(w));
    Mlip4Network network;
    network.width = w;
    network.radial.resize(static_cast<std::size_t>(w));
    network.contractions.assign(matrix.size(), 0);
    for (std::int32_t i = 0; i < w; ++i) {
        const auto pi = static_cast<std::size_t>(perm[static_cast<std::size_t>(i)]);
        position_of[pi] = i;
        network.radial[static_cast<std::size_t>(i)] = radial[pi];
        for (std::int32_t j = 0; j < w; ++j) {
            network.contractions[static_cast<std::size_t>(i * w + j)] =
                matrix[pi * static_cast<std::size_t>(w) +
                       static_cast<std::size_t>(perm[static_cast<std::size_t>(j)])];
        }
    }
    std::vector<Mlip4ExponentTriple> triples(static_cast<std::size_t>(w),
                                             Mlip4ExponentTriple{0, 0, 0});
    auto assign = [&](const Mlip4ComponentRecord& record, std::int32_t offset) {
        std::size_t next = 0;
        for (std::int32_t t = 0; t < record.width; ++t) {
            const auto target =
                static_cast<std::size_t>(position_of[static_cast<std::size_t>(offset + t)]);
            for (std::int32_t l = 0; l < free[static_cast<std::size_t>(offset + t)]; ++l) {
                ++triples[target][static_cast<std::size_t>(record.digits[next++])];
            }
        }
    };
    assign(r, 0);
    assign(s, kr.width);
    return integrate_contracted_network(std::move(network), std::move(triples), work, cache);
}

void mark_dependent_mlip4_nodes(Mlip4Model& model) {
    const auto n = static_cast<std::int64_t>(model.component_records.size());
    if (n > kMlip4MaxPrunedNodes) {
        throw_invalid("MLIP-4 is_orth basis is too large to prune");
    }
    const auto size = static_cast<std::size_t>(n);
    // Packed lower triangle: row i starts at i (i + 1) / 2.
    std::vector<Mlip4Quad> lower(size * (size + 1) / 2);
    auto at = [&lower](std::size_t i, std::size_t j) -> Mlip4Quad& {
        return lower[i * (i + 1) / 2 + j];
    };
    auto is_zero = [](const Mlip4Quad& q) { return q.c[0] == 0.0; };
    std::vector<Mlip4Quad> diagonal(size);
    std::int64_t work = 0;
    Mlip4RunCache cache;
    for (std::size_t row = 0; row < size; ++row) {
        for (std::size_t col = 0; col <= row; ++col) {
            Mlip4Quad acc = mlip4_gram_entry(model.component_records[row],
                                             model.component_records[col], &work, &cache);
            for (std::size_t k = 0; k < col; ++k) {
                // A zero factor contributes an exact zero; skipping it keeps acc unchanged.
                if (is_zero(at(row, k)) || is_zero(at(col, k))) {
                    continue;
                }
                const Mlip4Quad t = quad_mul(quad_mul(at(row, k), at(col, k)), diagonal[k]);
                acc = quad_add(acc, quad_negate(t));
            }
            if (col == row) {
                diagonal[row] = acc;
            } else if (quad_abs_greater(diagonal[col], 1e-30)) {
                at(row, col) = quad_div(acc, diagonal[col]);
            } else {
                at(row, col) = Mlip4Quad{};
            }
        }
    }
    for (std::size_t u = 0; u < size; ++u) {
        model.dependent[u] = quad_abs_less(diagonal[u], 1e-20);
    }
}

}  // namespace velnor
