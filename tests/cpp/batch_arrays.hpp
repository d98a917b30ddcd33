// Arrays of a hand-built test batch and the StructureBatch view over them, for
// the C++ tests and the fuzz targets. Fill the vectors, then take view().
#pragma once

#include <cstdint>
#include <vector>

#include "core/structure_batch.hpp"

namespace velnor::test_support {

struct BatchArrays {
    std::vector<std::int32_t> numbers;     ///< N
    std::vector<double> positions;         ///< N x 3
    std::vector<double> cells;             ///< B x 3 x 3
    std::vector<std::int32_t> pbc;         ///< B x 3
    std::vector<std::int64_t> offsets{0};  ///< B + 1

    /// Every structure over every atom; or, given `structures`, the first
    /// `structures` of them over the atoms they own.
    StructureBatch view(std::int64_t structures = -1) const {
        StructureBatch b;
        b.numbers = numbers.data();
        b.positions = positions.data();
        b.cells = cells.data();
        b.pbc = pbc.data();
        b.offsets = offsets.data();
        b.n_structures = structures < 0 ? std::int64_t(offsets.size()) - 1 : structures;
        b.n_atoms = structures < 0 ? std::int64_t(numbers.size())
                                   : offsets[static_cast<std::size_t>(structures)];
        return b;
    }
};

}  // namespace velnor::test_support
