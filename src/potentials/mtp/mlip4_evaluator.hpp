// Per-atom descriptor of a compiled MLIP-4 potential: the basic moments of
// the centre's neighbours (radial functions times direction powers), then the
// evaluation graph's output nodes in output order. Neighbours count when
// 0 < d <= max_dist and their species is in species_order; the centre's
// zero-shift self entry is skipped, its images in other cells are neighbours.
#pragma once

#include <cstdint>
#include <vector>

#include "core/neighbor_graph.hpp"
#include "potentials/mtp/mlip4_model.hpp"

namespace velnor {

/// Scratch of one compute call, sized once from the model (no allocation per
/// atom). The model must outlive the evaluator.
class Mlip4Evaluator {
public:
    explicit Mlip4Evaluator(const Mlip4Model& model);

    /// Row width: the number of outputs.
    std::int64_t width() const { return static_cast<std::int64_t>(model_.outputs.size()); }

    /// Writes the row of atom `atom` from its graph row (searched with cutoff
    /// max_dist). `atom_species` holds the index in species_order of each atom
    /// in the graph's numbering, or -1 for a number outside it; such a centre
    /// fails with "batch contains an atomic number outside MLIP-4
    /// species_order".
    void atom_row(std::int64_t atom, const NeighborGraph& graph, const std::int32_t* atom_species,
                  double* row);

private:
    const Mlip4Model& model_;
    std::vector<double> moments_;          ///< per node; only the basic-moment leaves are summed
    std::vector<double> values_;           ///< node values of the current atom
    std::vector<unsigned char> computed_;  ///< whether values_[k] holds node k's value
    std::vector<double> basis_;            ///< B radial basis values
    std::vector<double> radial_;           ///< F radial functions
};

/// Value of node k with the per-atom cache (values, computed flags).
double evaluate_mlip4_node(const Mlip4Model& model, std::int32_t k, const double* moments,
                           double* values, unsigned char* computed);

}  // namespace velnor
