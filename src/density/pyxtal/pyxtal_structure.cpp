/*
 * Computes the rows of one structure block by block: the neighbour search hands over a graph for a
 * range of centres, and each centre goes to the SO3 or SO4 row writer with that kind's workspace.
 * The scratch functions measure and drop the storage kept between calls.
 */
#include "density/pyxtal/pyxtal_structure.hpp"

#include <complex>
#include <vector>

#include "core/neighbor_blocks.hpp"

namespace velnor {

namespace {

template <class T>
std::size_t bytes(const std::vector<T>& v) {
    // Counts capacity, not size, since a shrunken vector still holds its storage.
    return v.capacity() * sizeof(T);
}

}  // namespace

std::size_t PyxtalScratch::capacity_bytes() const {
    return bytes(so3.harmonics) + bytes(so3.legendre) + bytes(so3.bessel) + bytes(so3.lgamma_half) +
           bytes(so3.radial) + bytes(so3.coefficients) + bytes(so4.triplets) +
           bytes(so4.cg_offset) + bytes(so4.cg) + bytes(so4.u) + bytes(so4.u_total) + bytes(so4.z);
}

// Assigning a new object frees the buffers, whereas clearing the vectors would keep their
// capacity.
void PyxtalScratch::release_if_large() {
    if (capacity_bytes() > kKeptBytes) {
        *this = PyxtalScratch{};
    }
}

void compute_pyxtal_structure(const PyxtalCall& call, std::int64_t s, const PyxtalSo3Basis* basis,
                              PyxtalScratch& scratch, double* out) {
    const StructureBatch& batch = call.batch;
    const PyxtalOptions& o = call.options;
    const std::int64_t width = call.width;
    for_each_neighbor_block(
        batch, s, call.control, {}, call.cutoff, nullptr,
        [&](const NeighborGraph& graph, std::int64_t begin, std::int64_t end) {
            for (std::int64_t i = begin; i < end; ++i) {
                if (o.kind == kPyxtalSo3) {
                    // The basis is dereferenced only here, so a null one is harmless when no
                    // centre is visited.
                    pyxtal_so3_atom_row(batch, graph, o, *basis, scratch.so3, i, out + i * width);
                } else {
                    pyxtal_so4_atom_row(batch, graph, o, scratch.so4, i, out + i * width);
                }
            }
        },
        call.max_entries);
}

}  // namespace velnor
