// Compiles the planned networks of an MLIP-4 model into its evaluation graph
// (basic moments, z-reduction nodes z^2 = 1 - x^2 - y^2, one product node per
// Cartesian component of every planned network of two or more tensors).
// Outputs are the component-0 nodes of the scalar basis functions, less those
// the is_orth pass marks dependent. Mlip4Evaluator evaluates the graph.
#pragma once

#include <cstdint>
#include <vector>

#include "potentials/mtp/mlip4_model.hpp"

namespace velnor {

/// Most graph nodes and product factors one model may have; a larger basis
/// fails with "MLIP-4 basis is too large to compile" before allocating.
inline constexpr std::int64_t kMlip4MaxGraphSize = std::int64_t{1} << 21;

/// Fills basic_moments, nodes, component_records, dependent and outputs.
/// Fails with the out-of-range error "map::at:  key not found" when a
/// z-reduction needs a lower-degree basic moment that no plan provides.
void compile_mlip4_model(Mlip4Model& model);

}  // namespace velnor
