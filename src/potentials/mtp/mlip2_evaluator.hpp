// Per-atom descriptor of an MLIP-2 potential: the alpha moments of the
// potential's basis (basic moments summed over neighbours, then the product
// rules in file order), written as 1.0 followed by the mapped moments.
// Neighbours count when 0 < d <= max_dist; the centre's zero-shift self entry
// is skipped, its images in other cells are neighbours.
#pragma once

#include <cstdint>
#include <vector>

#include "core/neighbor_graph.hpp"
#include "potentials/mtp/mlip2_model.hpp"

namespace velnor {

/// Scratch of one compute call, sized once from the model (no allocation per
/// atom). The model must outlive the evaluator.
class Mlip2Evaluator {
public:
    explicit Mlip2Evaluator(const Mlip2Model& model);

    /// Row width: len(alpha_moment_mapping) + 1.
    std::int64_t width() const;

    /// Writes the row of atom `atom` from its graph row. `atom_species` holds
    /// the species index of each atom in the graph's numbering (the batch's
    /// species were checked).
    void atom_row(std::int64_t atom, const NeighborGraph& graph, const std::int32_t* atom_species,
                  double* row);

private:
    void add_neighbor(std::int32_t sc, std::int32_t sn, double d, const double* vec);

    const Mlip2Model& model_;
    bool repulsive_;                   ///< RBChebyshev_repuls: rho = max(d, min_dist)
    std::vector<std::int32_t> ranks_;  ///< a + b + c of each basic moment
    std::vector<double> moments_;      ///< A alpha moments
    std::vector<double> basis_;        ///< B Chebyshev values
    std::vector<double> radial_;       ///< F radial functions
    std::vector<double> d_pow_, x_pow_, y_pow_, z_pow_;  ///< powers 0 .. max rank
};

}  // namespace velnor
