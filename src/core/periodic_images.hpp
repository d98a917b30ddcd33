// The periodic images a structure's neighbour search runs over: how many
// cell layers each axis needs, and the image list, either every image some
// atom can reach in shift-major order or only the pruned images (those
// strictly within the cutoff of an atom, zero-shift images first).
#pragma once

#include <cstdint>

#include "core/cell_list.hpp"
#include "core/structure_batch.hpp"

namespace velnor {

struct Vec3 {
    double x, y, z;
};

struct StructureGeometry {
    std::int64_t first = 0;
    std::int64_t count = 0;
    Vec3 a[3];  // lattice vectors (rows of the cell)
    Vec3 b[3];  // columns of the inverse
    std::int64_t layers[3] = {0, 0, 0};
};

/// The cell, its inverse and the layer counts of structure s; fails with
/// "cell matrix is singular" or "positions must be finite".
StructureGeometry structure_geometry(const StructureBatch& batch, std::int64_t s, double cutoff);

// Images of a structure: the kept list plus the bounds of the full image set
// the cell list is laid over, and the size of that full set.
struct Images {
    ImageList list;
    Box bounds{};
    std::int64_t full_count = 0;
};

/// Refuses a structure whose full image set is beyond memory or int32 indices.
void check_image_count(const StructureGeometry& g);

/// Every image within reach of the structure's atoms, shift-major, into
/// `images` (its storage reused). Refuses image counts beyond memory or int32
/// indices before allocating.
void unpruned_images(Images& images, const StructureBatch& batch, const StructureGeometry& g,
                     double cutoff);

/// The pruned images (see NeighborSearch::prune_images), into `images`.
void pruned_images(Images& images, const StructureBatch& batch, const StructureGeometry& g,
                   double cutoff);

}  // namespace velnor
