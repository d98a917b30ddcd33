/*
 * Computes a descriptor row in two stages: a loop over neighbours sums the basic moments, then a
 * recursive walk from the output nodes combines them. The scratch arrays are members reused for
 * each atom, so one evaluator cannot serve two atom_row calls at the same time. They are sized at
 * construction, so the model must be compiled before that.
 */
#include "potentials/mtp/mlip4_evaluator.hpp"

#include <algorithm>
#include <cmath>

#include "core/errors.hpp"
#include "core/neighbor_row.hpp"
#include "potentials/mtp/mlip4_radial_basis.hpp"

namespace velnor {

Mlip4Evaluator::Mlip4Evaluator(const Mlip4Model& model)
    : model_(model),
      moments_(model.nodes.size(), 0.0),
      values_(model.nodes.size(), 0.0),
      computed_(model.nodes.size(), 0),
      basis_(static_cast<std::size_t>(model.radial_basis_size), 0.0),
      radial_(static_cast<std::size_t>(model.radial_funcs_count), 0.0) {}

// Works depth first and stores each result, so a node shared by several outputs is computed once
// per atom. The flags must be cleared whenever the moments change.
double evaluate_mlip4_node(const Mlip4Model& model, std::int32_t k, const double* moments,
                           double* values, unsigned char* computed) {
    if (computed[k] != 0) {
        return values[k];
    }
    const Mlip4EvalNode& node = model.nodes[static_cast<std::size_t>(k)];
    double value = 0.0;
    if (node.kind == Mlip4EvalNode::kLeaf) {
        value = moments[node.moment];
    } else if (node.kind == Mlip4EvalNode::kLinear) {
        for (const Mlip4LinearTerm& term : node.terms) {
            value =
                std::fma(term.coefficient,
                         evaluate_mlip4_node(model, term.child, moments, values, computed), value);
        }
    } else {
        for (const Mlip4ProductFactor& factor : node.factors) {
            const double a = evaluate_mlip4_node(model, factor.a, moments, values, computed);
            const double b = evaluate_mlip4_node(model, factor.b, moments, values, computed);
            // The multiplicity scales a first, then b is multiplied in and added with a single
            // rounding; another grouping can change the last bits.
            value = std::fma(a * factor.multiplicity, b, value);
        }
    }
    values[k] = value;
    computed[k] = 1;
    return value;
}

void Mlip4Evaluator::atom_row(std::int64_t atom, const NeighborGraph& graph,
                              const std::int32_t* atom_species, double* row) {
    const Mlip4Model& model = model_;
    const std::int32_t si = atom_species[atom];
    if (si < 0) {
        throw_invalid("batch contains an atomic number outside MLIP-4 species_order");
    }
    std::fill(moments_.begin(), moments_.end(), 0.0);
    // Clearing the flags is enough to retire the previous atom's values_, because an entry is read
    // only once its flag is set again.
    std::fill(computed_.begin(), computed_.end(), 0);
    for (const NeighborEntry entry : NeighborRow(graph, atom, kSkipSelfAndZeroDistance)) {
        // A neighbour outside species_order fails at its own row, not here.
        const std::int32_t sj = atom_species[entry.atom];
        if (sj < 0) {
            continue;
        }
        const double r2 = entry.distance_squared;
        const double r = entry.distance();
        if (r > model.max_dist) {
            continue;
        }
        evaluate_mlip4_radial_basis(model, r2, si, sj, basis_.data());
        evaluate_mlip4_radial_functions(model, basis_.data(), si, sj, radial_.data());
        const double inv = 1.0 / r;
        const double x = entry.vector[0];
        const double y = entry.vector[1];
        const double z = entry.vector[2];
        for (std::size_t k = 0; k < model.basic_moments.size(); ++k) {
            const Mlip4BasicMoment& m = model.basic_moments[k];
            // Higher powers of z come from the linear nodes, so this slot stays zero and is not
            // read.
            if (m.nz > 1) {
                continue;
            }
            // For the vector (3, 0, 4) with r = 5, nx = 2 and nz = 1 give 0.6 * 0.6 * 0.8 = 0.288.
            double c = 1.0;
            for (std::int32_t n = 0; n < m.nx; ++n) {
                c = (inv * x) * c;
            }
            for (std::int32_t n = 0; n < m.ny; ++n) {
                c = (inv * y) * c;
            }
            const double factor = m.nz == 1 ? (inv * z) * c : c;
            moments_[k] = std::fma(radial_[static_cast<std::size_t>(m.mu)], factor, moments_[k]);
        }
    }
    // With no counted neighbour all moments are zero, and so is the row.
    for (std::size_t j = 0; j < model.outputs.size(); ++j) {
        row[j] = evaluate_mlip4_node(model, model.outputs[j], moments_.data(), values_.data(),
                                     computed_.data());
    }
}

}  // namespace velnor
