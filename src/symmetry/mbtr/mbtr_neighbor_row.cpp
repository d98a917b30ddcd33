/*
 * Copies one centre's neighbour entries into parallel arrays, so that index n describes the same
 * entry in each of them. The arrays grow but do not shrink, so their own length can exceed the
 * current row; readers must stop at size().
 */
#include "symmetry/mbtr/mbtr_neighbor_row.hpp"

#include <algorithm>
#include <cmath>

#include "core/neighbor_row.hpp"
#include "symmetry/mbtr/mbtr_weighting.hpp"

namespace velnor {

namespace {

constexpr double kSameSiteDistance = 1e-12;

}  // namespace

void MbtrNeighborRow::reserve_entries(std::size_t count) {
    // Keeps longer arrays as they are; entries past size_ are leftovers from earlier centres.
    if (atom.size() >= count) {
        return;
    }
    for (auto* v : {&atom, &species}) {
        v->resize(count);
    }
    imaged.resize(count);
    for (auto* v : {&vx, &vy, &vz, &d2, &d, &leg}) {
        v->resize(count);
    }
}

void MbtrNeighborRow::gather(const NeighborGraph& graph, std::int64_t centre,
                             const std::int32_t* atom_species, const MbtrOptions& options) {
    // The centre's own image, and every image within 1e-12 of the centre.
    constexpr SelfRule kSelf{.zero_shift = true, .above_distance = kSameSiteDistance};
    const NeighborRow row(graph, centre, kSelf);
    // Sized by the stored count before the self rule drops entries, so the indexed writes below
    // stay in bounds.
    reserve_entries(static_cast<std::size_t>(row.stored()));
    const bool smooth = options.weighting == kMbtrSmoothCutoff;
    std::size_t n = 0;
    for (const NeighborEntry entry : row) {
        const double distance = entry.distance();
        const std::int32_t* shift = entry.shift;
        const bool is_imaged = shift[0] != 0 || shift[1] != 0 || shift[2] != 0;
        const std::int32_t j = entry.atom;
        atom[n] = j;
        species[n] = atom_species[j];
        imaged[n] = is_imaged ? 1 : 0;
        vx[n] = entry.vector[0];
        vy[n] = entry.vector[1];
        vz[n] = entry.vector[2];
        d2[n] = entry.distance_squared;
        d[n] = distance;
        // Writing 0.0 for other weightings replaces any leg left by an earlier centre.
        leg[n] = smooth ? mbtr_smooth_leg(distance, options) : 0.0;
        ++n;
    }
    // Set last, to the number of entries kept rather than stored.
    size_ = n;
}

}  // namespace velnor
