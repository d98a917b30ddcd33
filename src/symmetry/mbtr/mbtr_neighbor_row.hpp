// The used neighbour entries of one centre, gathered from the neighbour graph
// into contiguous scratch arrays in the graph's list order. An entry is used
// when its distance exceeds 1e-12 (this drops the centre's own zero-shift
// entry and atoms that coincide with the centre).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/neighbor_graph.hpp"
#include "symmetry/mbtr/mbtr_options.hpp"

namespace velnor {

class MbtrNeighborRow {
public:
    /// Gathers centre `centre`'s used entries; `atom_species` maps batch atom
    /// indices to species indices. The arrays keep their capacity between
    /// centres, so no allocation happens once the longest row was seen.
    void gather(const NeighborGraph& graph, std::int64_t centre, const std::int32_t* atom_species,
                const MbtrOptions& options);

    std::size_t size() const { return size_; }

    std::vector<std::int32_t> atom;     ///< neighbour atom, batch numbering
    std::vector<std::int32_t> species;  ///< its species index
    std::vector<std::uint8_t> imaged;   ///< 1 when the cell shift is not (0, 0, 0)
    std::vector<double> vx, vy, vz;     ///< vector from the centre to the image
    std::vector<double> d2;             ///< stored squared distance
    std::vector<double> d;              ///< sqrt(max(d2, 0))
    std::vector<double> leg;            ///< smooth-cutoff factor of the leg (weighting 3 only)

private:
    void reserve_entries(std::size_t count);
    std::size_t size_ = 0;
};

}  // namespace velnor
