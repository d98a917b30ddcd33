/*
 * Chooses how each tensor network is cut in two and stores the result as linked plans in the
 * model. Planning looks a key up in model.plans, then scores each two-way cut of its tensors, puts
 * both halves of the cut in canonical order, and recurses on the halves of the best one. A key
 * holds w radial indices followed by a w by w matrix, row by row, and the helpers rebuild that
 * layout when they reorder or extract tensors. Planning also raises model.radial_funcs_count,
 * which sizes the radial coefficient blocks.
 */
#include "potentials/mtp/mlip4_planner.hpp"

#include <algorithm>
#include <numeric>

namespace velnor {
namespace {

// Position i of the result takes input tensor p[i]. Rows and columns move together, so each rank
// stays on the diagonal beside its own radial index.
Mlip4BasisFunction permuted_key(const Mlip4BasisFunction& key, const std::vector<std::int32_t>& p) {
    const std::int32_t w = key.width;
    Mlip4BasisFunction result;
    result.width = w;
    result.entries.resize(key.entries.size());
    for (std::int32_t i = 0; i < w; ++i) {
        result.entries[static_cast<std::size_t>(i)] = key.radial(p[static_cast<std::size_t>(i)]);
    }
    for (std::int32_t j = 0; j < w; ++j) {
        for (std::int32_t k = 0; k < w; ++k) {
            result.entries[static_cast<std::size_t>(w + j * w + k)] =
                key.matrix(p[static_cast<std::size_t>(j)], p[static_cast<std::size_t>(k)]);
        }
    }
    return result;
}

// The sub-network of the tensors listed in `members`, in that order.
Mlip4BasisFunction sub_network(const Mlip4BasisFunction& key,
                               const std::vector<std::int32_t>& members) {
    const auto w = static_cast<std::int32_t>(members.size());
    Mlip4BasisFunction part;
    part.width = w;
    part.entries.reserve(static_cast<std::size_t>(w + w * w));
    for (const std::int32_t t : members) {
        part.entries.push_back(key.radial(t));
    }
    for (const std::int32_t a : members) {
        for (const std::int32_t b : members) {
            part.entries.push_back(key.matrix(a, b));
        }
    }
    return part;
}

}  // namespace

std::int32_t mlip4_free_legs(const Mlip4BasisFunction& key, std::int32_t t) {
    // The diagonal holds the rank: rank 3 with one contraction to each of two other tensors leaves
    // 1 free leg.
    std::int64_t legs = key.matrix(t, t);
    for (std::int32_t u = 0; u < key.width; ++u) {
        if (u != t) {
            legs -= key.matrix(t, u);
        }
    }
    return static_cast<std::int32_t>(legs);
}

std::int32_t mlip4_network_free_legs(const Mlip4BasisFunction& key) {
    std::int64_t legs = 0;
    for (std::int32_t t = 0; t < key.width; ++t) {
        legs += mlip4_free_legs(key, t);
    }
    return static_cast<std::int32_t>(legs);
}

Mlip4CanonicalSubnetwork canonicalize_subnetwork(const Mlip4BasisFunction& key) {
    std::vector<std::int32_t> candidate(static_cast<std::size_t>(key.width));
    std::iota(candidate.begin(), candidate.end(), 0);
    // Starts from the identity, since next_permutation walks upwards from sorted order and would
    // miss some orders from any other start. The strict comparison below keeps the first of
    // several equal orders, so the permutation is deterministic for symmetric networks.
    Mlip4CanonicalSubnetwork best{permuted_key(key, candidate), candidate};
    // Radial indices come first in the entries, then the matrix row by row, so
    // comparing permuted entries compares exactly in the canonical order.
    while (std::next_permutation(candidate.begin(), candidate.end())) {
        Mlip4BasisFunction permuted = permuted_key(key, candidate);
        if (permuted.entries < best.key.entries) {
            best.key = std::move(permuted);
            best.permutation = candidate;
        }
    }
    return best;
}

Mlip4SubnetworkSplit split_basis_function(const Mlip4BasisFunction& key,
                                          const std::vector<std::int32_t>& marks) {
    std::vector<std::int32_t> members[2];
    for (std::int32_t t = 0; t < key.width; ++t) {
        members[marks[static_cast<std::size_t>(t)] == 0 ? 0 : 1].push_back(t);
    }
    Mlip4CanonicalSubnetwork parts[2] = {canonicalize_subnetwork(sub_network(key, members[0])),
                                         canonicalize_subnetwork(sub_network(key, members[1]))};
    Mlip4SubnetworkSplit split;
    for (int side = 0; side < 2; ++side) {
        for (const std::int32_t position : parts[side].permutation) {
            // Goes from canonical position to place within the side to input tensor. With marks
            // {0, 1, 0} the sides are {0, 2} and {1}; if part 0 is reordered by {1, 0}, mapping
            // becomes {2, 0, 1}.
            split.mapping.push_back(members[side][static_cast<std::size_t>(position)]);
        }
    }
    split.part0 = std::move(parts[0].key);
    split.part1 = std::move(parts[1].key);
    return split;
}

const Mlip4SubnetworkPlan& plan_basis_function(Mlip4Model& model, const Mlip4BasisFunction& key) {
    if (const auto found = model.plans.find(key); found != model.plans.end()) {
        return *found->second;
    }
    auto owned = std::make_unique<Mlip4SubnetworkPlan>();
    Mlip4SubnetworkPlan& plan = *owned;
    plan.width = key.width;
    plan.entries = key.entries;
    // The plan lives on the heap, so the reference stays valid while the recursion below adds more
    // entries to the map.
    model.plans.emplace(key, std::move(owned));
    for (std::int32_t t = 0; t < key.width; ++t) {
        model.radial_funcs_count = std::max(model.radial_funcs_count, key.radial(t) + 1);
    }
    const std::int32_t w = key.width;
    if (w == 1) {
        return plan;
    }
    std::vector<std::int32_t> best_marks;
    std::int64_t best_cost = 0;
    int best_known = -1;
    // Codes stay below 2^(w-1), so tensor 0 is always on side 0 and mirrored cuts are not tried
    // twice. Starting at 1 keeps side 1 non-empty, so both parts are narrower than the key and the
    // recursion ends. For w = 3, codes 1 to 3 give marks 001, 010 and 011.
    const std::uint64_t last = (std::uint64_t{1} << (w - 1)) - 1;
    std::vector<std::int32_t> marks(static_cast<std::size_t>(w), 0);
    for (std::uint64_t code = 1; code <= last; ++code) {
        for (std::int32_t t = 0; t < w; ++t) {
            marks[static_cast<std::size_t>(t)] =
                static_cast<std::int32_t>((code >> (w - 1 - t)) & 1U);
        }
        std::int64_t cost = 0;
        for (std::int32_t i = 0; i < w; ++i) {
            for (std::int32_t j = i + 1; j < w; ++j) {
                if (marks[static_cast<std::size_t>(i)] != marks[static_cast<std::size_t>(j)]) {
                    cost += key.matrix(i, j);
                }
            }
        }
        const Mlip4SubnetworkSplit split = split_basis_function(key, marks);
        const int known = static_cast<int>(model.plans.count(split.part0)) +
                          static_cast<int>(model.plans.count(split.part1));
        // Fewest cut contractions win, then more halves already planned, then the lowest code. The
        // second rule makes the choice depend on which keys were planned earlier.
        if (best_known < 0 || cost < best_cost || (cost == best_cost && known > best_known)) {
            best_marks = marks;
            best_cost = cost;
            best_known = known;
        }
    }
    Mlip4SubnetworkSplit split = split_basis_function(key, best_marks);
    plan.partition = best_marks;
    plan.mapping = split.mapping;
    // The model's map owns both parts; these pointers only refer to them and need the entries to
    // stay there.
    plan.part_a = &plan_basis_function(model, split.part0);
    plan.part_b = &plan_basis_function(model, split.part1);
    return plan;
}

}  // namespace velnor
