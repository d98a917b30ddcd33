/*
 * Integrates contracted networks as if each monomial with z power 0 or 1 were an independent
 * standard normal variable. Contractions are first expanded into sums over the three axes; each
 * resulting list of exponent triples is split into runs of equal radial index, and the integrals
 * of the runs are multiplied. Within a run, higher z powers are rewritten through z^2 = 1 - x^2 -
 * y^2, then every choice of one term per triple adds its Gaussian moment.
 */
#include "potentials/mtp/mlip4_gaussian_moments.hpp"

#include <algorithm>

#include "core/errors.hpp"

namespace velnor {
namespace {

// Counts complete term choices, including those that turn out to be zero. The counter belongs to
// the caller, so the limit can span many integrals; a null pointer turns it off.
void charge_work(std::int64_t* work) {
    if (work != nullptr && ++*work > kMlip4MaxIntegralWork) {
        throw_invalid("MLIP-4 is_orth basis is too large to prune");
    }
}

void merge_terms(Mlip4MonomialTerms& into, const Mlip4MonomialTerms& from, bool negate) {
    for (const auto& [key, value] : from) {
        const Mlip4Quad term = negate ? quad_negate(value) : value;
        const auto it = into.find(key);
        if (it == into.end()) {
            into.emplace(key, term);
        } else {
            it->second = quad_add(it->second, term);
        }
    }
}

// Walks the Cartesian product of the expansions depth first, with running holding the product of
// the coefficients chosen so far. An empty list of expansions finishes at once with the starting
// factor.
struct MomentWalk {
    std::vector<const Mlip4MonomialTerms*> expansions;
    std::vector<Mlip4ExponentTriple> chosen;
    std::vector<Mlip4ExponentTriple> sorted;  // scratch of finish()
    Mlip4Quad total;
    std::int64_t* work = nullptr;

    void descend(std::size_t list, const Mlip4Quad& running) {
        if (list == expansions.size()) {
            finish(running);
            return;
        }
        for (const auto& [key, coefficient] : *expansions[list]) {
            chosen[list] = key;
            descend(list + 1, quad_mul(running, coefficient));
        }
    }

    void finish(const Mlip4Quad& running) {
        charge_work(work);
        // Multiplicities of the distinct chosen keys, in key order.
        sorted = chosen;
        std::sort(sorted.begin(), sorted.end());
        for (std::size_t start = 0; start < sorted.size();) {
            std::size_t end = start + 1;
            while (end < sorted.size() && sorted[end] == sorted[start]) {
                ++end;
            }
            // An odd moment of a centred Gaussian is zero, so one odd group cancels the whole
            // choice. Checking all groups first avoids needless quad arithmetic.
            if ((end - start) % 2 != 0) {
                return;
            }
            start = end;
        }
        Mlip4Quad contribution = running;
        for (std::size_t start = 0; start < sorted.size();) {
            std::size_t end = start + 1;
            while (end < sorted.size() && sorted[end] == sorted[start]) {
                ++end;
            }
            const auto n = static_cast<std::int32_t>(end - start);
            Mlip4Quad factorial = Mlip4Quad::from(1.0);
            // The moment of order n is (n - 1)(n - 3)...1: a key chosen twice gives 1, four times
            // 3, six times 15.
            for (std::int32_t f = n - 1; f >= 1; f -= 2) {
                factorial = quad_scale(factorial, static_cast<double>(f));
            }
            contribution = quad_mul(contribution, factorial);
            start = end;
        }
        total = quad_add(total, contribution);
    }
};

}  // namespace

// Recursion ends because z drops by two each time. For {0, 0, 4}, the key {2, 0, 0} gets -1 from
// the first branch and -1 from the second, so merge_terms leaves -2.
const Mlip4MonomialTerms& reduce_z_powers(const Mlip4ExponentTriple& triple,
                                          Mlip4ZReductionMemo& memo) {
    if (const auto it = memo.find(triple); it != memo.end()) {
        return it->second;
    }
    Mlip4MonomialTerms result;
    const auto [x, y, z] = triple;
    if (z <= 1) {
        result.emplace(triple, Mlip4Quad::from(1.0));
    } else {
        merge_terms(result, reduce_z_powers({x, y, z - 2}, memo), false);
        merge_terms(result, reduce_z_powers({x + 2, y, z - 2}, memo), true);
        merge_terms(result, reduce_z_powers({x, y + 2, z - 2}, memo), true);
    }
    return memo.emplace(triple, std::move(result)).first->second;
}

Mlip4Quad multi_integrate_sq(const std::vector<Mlip4ExponentTriple>& triples, std::int64_t* work) {
    Mlip4ZReductionMemo memo;
    MomentWalk walk;
    walk.work = work;
    for (const Mlip4ExponentTriple& triple : triples) {
        // Fills the memo so that the lookups below succeed; repeated triples share one expansion.
        // Two copies of {0, 0, 2} give nine choices, of which the three matching pairs add 1 each,
        // for a total of 3.
        reduce_z_powers(triple, memo);
    }
    // std::map keeps references stable while the memo grows.
    for (const Mlip4ExponentTriple& triple : triples) {
        walk.expansions.push_back(&memo.at(triple));
    }
    walk.chosen.resize(triples.size());
    walk.descend(0, Mlip4Quad::from(1.0));
    return walk.total;
}

// Takes network and triples by value because each call edits its own copy. One contraction is
// removed per level, so e contractions lead to 3^e leaf integrals.
Mlip4Quad integrate_contracted_network(Mlip4Network network,
                                       std::vector<Mlip4ExponentTriple> triples, std::int64_t* work,
                                       Mlip4RunCache* cache) {
    const std::int32_t w = network.width;
    if (w <= 0) {
        return Mlip4Quad::from(1.0);
    }
    for (std::int32_t i = 0; i < w; ++i) {
        for (std::int32_t j = i + 1; j < w; ++j) {
            const auto ij = static_cast<std::size_t>(i * w + j);
            const auto ji = static_cast<std::size_t>(j * w + i);
            if (network.contractions[ij] <= 0) {
                continue;
            }
            // Both mirrored entries drop together to keep the matrix symmetric. The axis loop then
            // raises the same exponent on tensors i and j: two scalars of equal radial index with
            // one contraction give 1 + 1 + 1 = 3.
            --network.contractions[ij];
            --network.contractions[ji];
            Mlip4Quad sum;
            for (int a = 0; a < 3; ++a) {
                std::vector<Mlip4ExponentTriple> branch = triples;
                ++branch[static_cast<std::size_t>(i)][static_cast<std::size_t>(a)];
                ++branch[static_cast<std::size_t>(j)][static_cast<std::size_t>(a)];
                sum = quad_add(
                    sum, integrate_contracted_network(network, std::move(branch), work, cache));
            }
            return sum;
        }
    }
    Mlip4Quad result = Mlip4Quad::from(1.0);
    std::int32_t start = 0;
    while (start < w) {
        std::int32_t end = start + 1;
        // Only neighbouring entries are compared, so tensors of equal radial index must be
        // adjacent; otherwise they would be integrated as independent.
        while (end < w && network.radial[static_cast<std::size_t>(end)] ==
                              network.radial[static_cast<std::size_t>(start)]) {
            ++end;
        }
        std::vector<Mlip4ExponentTriple> run(triples.begin() + start, triples.begin() + end);
        if (cache == nullptr) {
            result = quad_mul(result, multi_integrate_sq(run, work));
        } else {
            // The integral does not depend on the order of the triples, so sorting lets permuted
            // runs share one cache entry. The radial index is not part of the key because it does
            // not affect the value. A hit adds nothing to work.
            std::sort(run.begin(), run.end());
            if (const Mlip4Quad* known = cache->find(run)) {
                result = quad_mul(result, *known);
            } else {
                const Mlip4Quad value = multi_integrate_sq(run, work);
                cache->store(std::move(run), value);
                result = quad_mul(result, value);
            }
        }
        start = end;
    }
    return result;
}

}  // namespace velnor
