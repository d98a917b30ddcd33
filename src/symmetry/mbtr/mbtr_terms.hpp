// Global MBTR terms of one structure (atoms first ... last - 1, batch
// numbering), each accumulated into the structure's row:
// k1 the atomic numbers, k2 every pair once (a pair through an image at half
// weight from each side), k3 every angle once per vertex atom of the cell.
#pragma once

#include <cstdint>

#include "core/neighbor_graph.hpp"
#include "core/structure_batch.hpp"
#include "symmetry/mbtr/mbtr_neighbor_row.hpp"
#include "symmetry/mbtr/mbtr_options.hpp"

namespace velnor {

/// What the terms of one structure read: the batch, its neighbour graph
/// (absent for k1), the species index of every batch atom, the options, and
/// the caller's scratch row.
struct MbtrTermContext {
    const StructureBatch& batch;
    const NeighborGraph* graph;
    const std::int32_t* atom_species;
    const MbtrOptions& options;
    MbtrNeighborRow& scratch;
};

/// Cosine of the angle at the vertex between legs a, b (squared a2, b2) and
/// far side c, clamped to [-1, 1]: (a2 + b2 - c^2) / (2a b), subtraction fused.
double mbtr_vertex_cosine(double a, double b, double a2, double b2, double c);

/// The contribution value of an angle: degrees (geometry 3) or its cosine.
double mbtr_angle_value(double cosine, std::int32_t geometry);

/// |v_j - v_k| with the squared length fma(z, z, fma(x, x, y*y)).
double mbtr_far_side(const MbtrNeighborRow& row, std::size_t j, std::size_t k);

void add_mbtr_k1(double* row, std::int64_t first, std::int64_t last, const MbtrTermContext& ctx);
void add_mbtr_k2(double* row, std::int64_t first, std::int64_t last, const MbtrTermContext& ctx);
void add_mbtr_k3(double* row, std::int64_t first, std::int64_t last, const MbtrTermContext& ctx);

}  // namespace velnor
