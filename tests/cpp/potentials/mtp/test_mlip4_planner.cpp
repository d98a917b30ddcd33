/*
 * Checks how basis functions are split into smaller networks until single tensors remain. Plans
 * are stored in the model and shared between functions, so several tests count the stored plans or
 * compare addresses. Sharing works because each part is first brought to a canonical tensor order,
 * which canonicalize_subnetwork is tested for on its own.
 */
#include <gtest/gtest.h>

#include "potentials/mtp/mlip4_planner.hpp"

namespace velnor {
namespace {

Mlip4BasisFunction key(std::int32_t width, std::vector<std::int32_t> entries) {
    return Mlip4BasisFunction{width, std::move(entries)};
}

TEST(Mlip4Planner, SingleTensorIsAMemoisedLeaf) {
    Mlip4Model model;
    const Mlip4BasisFunction leaf = key(1, {3, 2});
    const Mlip4SubnetworkPlan& first = plan_basis_function(model, leaf);
    const Mlip4SubnetworkPlan& again = plan_basis_function(model, leaf);
    // Equal addresses show that the second call returned the stored plan rather than an equal
    // copy.
    EXPECT_EQ(&first, &again);
    EXPECT_EQ(first.part_a, nullptr);
    EXPECT_EQ(model.plans.size(), 1U);
    // Planning raises the count to the largest radial index plus one: 3 gives 4.
    EXPECT_EQ(model.radial_funcs_count, 4);
}

TEST(Mlip4Planner, TwoTensorsSplitIntoTwoLeaves) {
    Mlip4Model model;
    const Mlip4BasisFunction pair = key(2, {1, 0, 1, 1, 1, 1});
    const Mlip4SubnetworkPlan& plan = plan_basis_function(model, pair);
    EXPECT_EQ(plan.partition, (std::vector<std::int32_t>{0, 1}));
    ASSERT_NE(plan.part_a, nullptr);
    // The cut contraction becomes a free leg, so each part keeps its rank of 1.
    EXPECT_EQ(plan.part_a->entries, (std::vector<std::int32_t>{1, 1}));
    EXPECT_EQ(plan.part_b->entries, (std::vector<std::int32_t>{0, 1}));
    EXPECT_EQ(model.radial_funcs_count, 2);
}

TEST(Mlip4Planner, CheapestCutWithFirstTieWins) {
    // Tensors 0 and 1 alike (radial 0, rank 1), each contracted once with tensor 2 (rank 2).
    Mlip4Model model;
    const Mlip4BasisFunction k = key(3, {0, 0, 1, /*K*/ 1, 0, 1, 0, 1, 1, 1, 1, 2});
    const Mlip4SubnetworkPlan& plan = plan_basis_function(model, k);
    // Splitting off tensor 0 or tensor 1 cuts one contraction either way; the tie goes to tensor
    // 1.
    EXPECT_EQ(plan.partition, (std::vector<std::int32_t>{0, 1, 0}));
    // Part 0 holds tensors {0, 2}; its canonical order keeps radial 0 first.
    EXPECT_EQ(plan.mapping, (std::vector<std::int32_t>{0, 2, 1}));
    EXPECT_EQ(plan.part_a->entries, (std::vector<std::int32_t>{0, 1, 1, 1, 1, 2}));
    EXPECT_EQ(plan.part_b->entries, (std::vector<std::int32_t>{0, 1}));
}

TEST(Mlip4Planner, CanonicalFormIgnoresTensorNumbering) {
    const Mlip4BasisFunction a = key(3, {2, 0, 1, 1, 0, 1, 0, 2, 1, 1, 1, 2});
    // The same network as a, with its tensors 1, 2, 0 renumbered 0, 1, 2.
    const Mlip4BasisFunction b = key(3, {0, 1, 2, 2, 1, 0, 1, 2, 1, 0, 1, 1});
    const Mlip4CanonicalSubnetwork ca = canonicalize_subnetwork(a);
    const Mlip4CanonicalSubnetwork cb = canonicalize_subnetwork(b);
    EXPECT_EQ(ca.key, cb.key);
    EXPECT_EQ(ca.key.entries[0], 0);
    // Rewriting with the permutation gives the canonical key.
    for (std::int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(ca.key.radial(i), a.radial(ca.permutation[static_cast<std::size_t>(i)]));
    }
    // Equal-looking tensors keep the identity arrangement.
    const Mlip4CanonicalSubnetwork same = canonicalize_subnetwork(key(2, {0, 0, 1, 0, 0, 1}));
    EXPECT_EQ(same.permutation, (std::vector<std::int32_t>{0, 1}));
}

TEST(Mlip4Planner, ReorderedTopLevelKeysShareTheirParts) {
    Mlip4Model model;
    plan_basis_function(model, key(2, {0, 1, 1, 1, 1, 1}));
    const std::size_t after_first = model.plans.size();
    plan_basis_function(model, key(2, {1, 0, 1, 1, 1, 1}));
    // The pair itself and its two single-tensor parts.
    EXPECT_EQ(after_first, 3U);
    EXPECT_EQ(model.plans.size(), 4U);  // one more top-level plan, no new parts
}

TEST(Mlip4Planner, FreeLegs) {
    const Mlip4BasisFunction k = key(3, {0, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1, 3});
    // Rank minus contractions: tensor 0 has 1 - 1 = 0, tensor 2 has 3 - 1 - 1 = 1, and the network
    // total is their sum over all tensors.
    EXPECT_EQ(mlip4_free_legs(k, 0), 0);
    EXPECT_EQ(mlip4_free_legs(k, 2), 1);
    EXPECT_EQ(mlip4_network_free_legs(k), 1);
}

}  // namespace
}  // namespace velnor
