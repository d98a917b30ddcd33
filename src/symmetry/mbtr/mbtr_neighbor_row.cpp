#include "symmetry/mbtr/mbtr_neighbor_row.hpp"

#include <algorithm>
#include <cmath>

#include "symmetry/mbtr/mbtr_weighting.hpp"

namespace velnor {

namespace {

constexpr double kSameSiteDistance = 1e-12;

}  // namespace

void MbtrNeighborRow::reserve_entries(std::size_t count) {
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
    const std::int64_t begin = graph.offsets[centre];
    const std::int64_t end = graph.offsets[centre + 1];
    reserve_entries(static_cast<std::size_t>(end - begin));
    const bool smooth = options.weighting == kMbtrSmoothCutoff;
    std::size_t n = 0;
    for (std::int64_t e = begin; e < end; ++e) {
        const double distance = std::sqrt(std::max(graph.distances_squared[e], 0.0));
        const std::int32_t* shift = &graph.shifts[3 * e];
        const bool is_imaged = shift[0] != 0 || shift[1] != 0 || shift[2] != 0;
        const std::int32_t j = graph.neighbors[e];
        if (!(distance > kSameSiteDistance) || (j == centre && !is_imaged)) {
            continue;
        }
        atom[n] = j;
        species[n] = atom_species[j];
        imaged[n] = is_imaged ? 1 : 0;
        vx[n] = graph.vectors[3 * e];
        vy[n] = graph.vectors[3 * e + 1];
        vz[n] = graph.vectors[3 * e + 2];
        d2[n] = graph.distances_squared[e];
        d[n] = distance;
        leg[n] = smooth ? mbtr_smooth_leg(distance, options) : 0.0;
        ++n;
    }
    size_ = n;
}

}  // namespace velnor
