/*
 * Turns the planned networks of a model into a flat list of evaluation nodes. The first pass gives
 * each distinct basic moment a node; the second appends nodes that multiply components of two
 * smaller plans, so both parts of a plan must come before it in the iteration order of
 * model.plans. Node k below the basic moment count is basic moment k, and the product node at that
 * count plus r belongs to component record r. Both passes draw on one size budget, and the output
 * nodes are chosen last.
 */
#include "potentials/mtp/mlip4_compile.hpp"

#include <stdexcept>

#include "core/checked_size.hpp"
#include "core/errors.hpp"
#include "potentials/mtp/mlip4_planner.hpp"
#include "potentials/mtp/mlip4_pruning.hpp"

namespace velnor {
namespace {

// 3^n, or a value above the graph budget when that is exceeded.
std::int64_t power_of_three(std::int64_t n) {
    // The early return keeps value below three times the budget, so a large n cannot overflow it.
    // With a budget of 2097152, n = 13 gives 1594323, while n = 14 reaches 4782969 and returns
    // 2097153.
    std::int64_t value = 1;
    for (std::int64_t k = 0; k < n; ++k) {
        value *= 3;
        if (value > kMlip4MaxGraphSize) {
            return kMlip4MaxGraphSize + 1;
        }
    }
    return value;
}

// Callers charge before they resize or reserve, so an oversized basis fails before its tables are
// allocated. The capped result of power_of_three is enough to exceed the limit by itself.
void charge_graph(std::int64_t& used, std::int64_t amount) {
    used = checked_add(used, amount, "MLIP-4 evaluation graph");
    if (used > kMlip4MaxGraphSize) {
        throw_invalid("MLIP-4 basis is too large to compile");
    }
}

std::int32_t basic_moment_at(const Mlip4Model& model, const Mlip4BasicMoment& key) {
    const auto it = model.basic_moment_index.find(key);
    if (it == model.basic_moment_index.end()) {
        // The message of std::map::at, which callers and stored expectations rely on.
        throw std::out_of_range("map::at:  key not found");
    }
    return it->second;
}

// Needs two passes: all single-tensor plans are numbered before any node is built, because a
// z-reduction may refer to a moment that a later plan supplies.
void compile_basic_moments(Mlip4Model& model, std::int64_t& used) {
    for (auto& [key, plan] : model.plans) {
        if (key.width != 1) {
            continue;
        }
        const std::int32_t rank = key.matrix(0, 0);
        const std::int64_t count = power_of_three(rank);
        charge_graph(used, count);
        plan->components.resize(static_cast<std::size_t>(count));
        for (std::int64_t c = 0; c < count; ++c) {
            // The base-3 digits of c name the axis of each leg (0 is x, 1 is y, 2 is z), and only
            // their counts matter. For rank 2, c = 5 and c = 7 both give ny = 1, nz = 1, so nine
            // components share six moments.
            Mlip4BasicMoment moment{key.radial(0), 0, 0, 0};
            std::int64_t rest = c;
            for (std::int32_t d = 0; d < rank; ++d) {
                const std::int64_t digit = rest % 3;
                rest /= 3;
                (digit == 0 ? moment.nx : digit == 1 ? moment.ny : moment.nz) += 1;
            }
            const auto next = static_cast<std::int32_t>(model.basic_moments.size());
            // For a repeated moment emplace keeps the old entry, and it->second is its earlier
            // index. The map and basic_moments must grow together, or these indices stop matching.
            const auto [it, inserted] = model.basic_moment_index.emplace(moment, next);
            if (inserted) {
                model.basic_moments.push_back(moment);
            }
            plan->components[static_cast<std::size_t>(c)] = it->second;
        }
    }
    model.nodes.resize(model.basic_moments.size());
    for (std::size_t k = 0; k < model.basic_moments.size(); ++k) {
        const Mlip4BasicMoment m = model.basic_moments[k];
        Mlip4EvalNode& node = model.nodes[k];
        if (m.nz <= 1) {
            node.kind = Mlip4EvalNode::kLeaf;
            node.moment = static_cast<std::int32_t>(k);
            continue;
        }
        node.kind = Mlip4EvalNode::kLinear;
        // {mu, 0, 0, 2} becomes {mu, 0, 0, 0} - {mu, 2, 0, 0} - {mu, 0, 2, 0}. The first child has
        // a degree lower by two, so a plan of another rank must supply it. Each child has nz lower
        // by two, so the chain ends at leaves.
        node.terms = {{basic_moment_at(model, {m.mu, m.nx, m.ny, m.nz - 2}), 1.0},
                      {basic_moment_at(model, {m.mu, m.nx + 2, m.ny, m.nz - 2}), -1.0},
                      {basic_moment_at(model, {m.mu, m.nx, m.ny + 2, m.nz - 2}), -1.0}};
    }
}

// One leg of a part: where its digit comes from (a free leg of the whole
// network, or a cut) and its index there.
struct LegSource {
    bool from_cut = false;
    std::int32_t index = 0;
};

// The legs of one part in its leg order, for the network `key` and its cuts.
std::vector<LegSource> part_legs(const Mlip4BasisFunction& key, const Mlip4SubnetworkPlan& plan,
                                 std::int32_t first, std::int32_t count,
                                 const std::vector<std::int32_t>& leg_start,
                                 const std::vector<std::array<std::int32_t, 2>>& cut_tensors) {
    std::vector<LegSource> legs;
    for (std::int32_t p = first; p < first + count; ++p) {
        // The order must match the component numbering of the part's own plan, which groups digits
        // tensor by tensor. A cut joins one tensor of each part and so appears in both leg lists.
        const std::int32_t tensor = plan.mapping[static_cast<std::size_t>(p)];
        const std::int32_t free = mlip4_free_legs(key, tensor);
        for (std::int32_t l = 0; l < free; ++l) {
            legs.push_back({false, leg_start[static_cast<std::size_t>(tensor)] + l});
        }
        for (std::size_t cut = 0; cut < cut_tensors.size(); ++cut) {
            if (cut_tensors[cut][0] == tensor || cut_tensors[cut][1] == tensor) {
                legs.push_back({true, static_cast<std::int32_t>(cut)});
            }
        }
    }
    return legs;
}

// Reads the digits as a base-3 number, first leg most significant: 2, 0, 1 gives 2*9 + 0*3 + 1 =
// 19. An empty leg list gives 0, the one component of a scalar.
std::int64_t component_index(const std::vector<LegSource>& legs,
                             const std::vector<std::int32_t>& free_digits,
                             const std::vector<std::int32_t>& cut_digits) {
    std::int64_t index = 0;
    for (const LegSource& leg : legs) {
        const auto& digits = leg.from_cut ? cut_digits : free_digits;
        index = index * 3 + digits[static_cast<std::size_t>(leg.index)];
    }
    return index;
}

// Inverse numbering of component_index; the size of digits sets how many places are written, with
// the last the least significant.
void to_digits(std::int64_t value, std::vector<std::int32_t>& digits) {
    for (std::size_t k = digits.size(); k-- > 0;) {
        digits[k] = static_cast<std::int32_t>(value % 3);
        value /= 3;
    }
}

// Each component becomes a sum over all axis choices of the cuts, where both parts read the same
// cut digit. Two rank-1 tensors joined by one contraction have 1 component and 3 assignments:
// ax*bx + ay*by + az*bz.
void compile_product_nodes(Mlip4Model& model, std::int64_t& used) {
    for (auto& [key, plan] : model.plans) {
        if (key.width < 2) {
            continue;
        }
        const Mlip4SubnetworkPlan& a = *plan->part_a;
        const Mlip4SubnetworkPlan& b = *plan->part_b;
        const std::int32_t wa = a.width;
        std::vector<std::array<std::int32_t, 2>> cut_tensors;
        for (std::int32_t p = 0; p < wa; ++p) {
            for (std::int32_t q = 0; q < b.width; ++q) {
                const std::int32_t ta = plan->mapping[static_cast<std::size_t>(p)];
                const std::int32_t tb = plan->mapping[static_cast<std::size_t>(wa + q)];
                // A contraction of multiplicity n gives n cuts, each with its own digit.
                // Contractions inside one part are not listed, since that part's nodes already sum
                // over them.
                for (std::int32_t rep = 0; rep < key.matrix(ta, tb); ++rep) {
                    cut_tensors.push_back({ta, tb});
                }
            }
        }
        std::vector<std::int32_t> leg_start(static_cast<std::size_t>(key.width) + 1, 0);
        for (std::int32_t t = 0; t < key.width; ++t) {
            leg_start[static_cast<std::size_t>(t) + 1] =
                leg_start[static_cast<std::size_t>(t)] + mlip4_free_legs(key, t);
        }
        const std::int32_t free = leg_start.back();
        const std::int64_t components = power_of_three(free);
        const std::int64_t assignments =
            power_of_three(static_cast<std::int64_t>(cut_tensors.size()));
        charge_graph(used, components);
        charge_graph(used, checked_mul(components, assignments, "MLIP-4 evaluation graph"));
        const auto legs_a = part_legs(key, *plan, 0, wa, leg_start, cut_tensors);
        const auto legs_b = part_legs(key, *plan, wa, b.width, leg_start, cut_tensors);
        std::vector<std::int32_t> free_digits(static_cast<std::size_t>(free));
        std::vector<std::int32_t> cut_digits(cut_tensors.size());
        plan->components.reserve(static_cast<std::size_t>(components));
        for (std::int64_t c = 0; c < components; ++c) {
            to_digits(c, free_digits);
            Mlip4EvalNode node;
            node.kind = Mlip4EvalNode::kProduct;
            node.factors.reserve(static_cast<std::size_t>(assignments));
            for (std::int64_t assignment = 0; assignment < assignments; ++assignment) {
                to_digits(assignment, cut_digits);
                const auto ia = component_index(legs_a, free_digits, cut_digits);
                const auto ib = component_index(legs_b, free_digits, cut_digits);
                // Equal pairs are not merged: with two cuts between two rank-2 tensors, the
                // assignments xy and yx add the same pair twice.
                node.factors.push_back({a.components[static_cast<std::size_t>(ia)],
                                        b.components[static_cast<std::size_t>(ib)], 1});
            }
            // The index is taken before the push. Node and record are added together, which keeps
            // the dependent flags aligned with the product nodes.
            plan->components.push_back(static_cast<std::int32_t>(model.nodes.size()));
            model.nodes.push_back(std::move(node));
            model.component_records.push_back({key.width, key.entries, free_digits});
        }
    }
}

}  // namespace

void compile_mlip4_model(Mlip4Model& model) {
    std::int64_t used = 0;
    compile_basic_moments(model, used);
    const auto basic_count = static_cast<std::int32_t>(model.basic_moments.size());
    compile_product_nodes(model, used);
    model.dependent.assign(model.component_records.size(), false);
    if (model.is_orth && !model.component_records.empty()) {
        mark_dependent_mlip4_nodes(model);
    }
    for (const Mlip4BasisFunction& function : model.basis_functions) {
        if (mlip4_network_free_legs(function) != 0) {
            continue;
        }
        const Mlip4SubnetworkPlan& plan = *model.plans.at(function);
        // Without free legs there is 3^0 = 1 component. If it is a basic moment, its index is
        // below basic_count; it has no flag and is kept.
        const std::int32_t node = plan.components[0];
        if (node >= basic_count && model.dependent[static_cast<std::size_t>(node - basic_count)]) {
            continue;
        }
        model.outputs.push_back(node);
    }
}

}  // namespace velnor
