// Arrays of a hand-built test batch and the StructureBatch view over them, for
// the C++ tests and the fuzz targets. Fill the vectors, then take view().
// Below them, the builders and row comparisons the tests share.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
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

/// Appends a periodic structure (pbc 1 1 1) of `atoms` atoms in `cell` (row
/// vectors, 9 values) to `b`: atom k at fractional coordinates drawn from
/// U(lo, hi) in turn, then its number `number_of_atom(k)`, which may draw from
/// `rng` too. A range past [0, 1) puts some atoms outside the cell.
template <class NumberOfAtom>
void add_random_structure(BatchArrays& b, std::mt19937_64& rng, const std::vector<double>& cell,
                          int atoms, NumberOfAtom number_of_atom, double lo = -0.1,
                          double hi = 1.1) {
    std::uniform_real_distribution<double> u(lo, hi);
    for (int k = 0; k < atoms; ++k) {
        const double f[3] = {u(rng), u(rng), u(rng)};
        for (int c = 0; c < 3; ++c) {
            b.positions.push_back(f[0] * cell[c] + f[1] * cell[3 + c] + f[2] * cell[6 + c]);
        }
        b.numbers.push_back(static_cast<std::int32_t>(number_of_atom(k)));
    }
    b.cells.insert(b.cells.end(), cell.begin(), cell.end());
    b.pbc.insert(b.pbc.end(), {1, 1, 1});
    b.offsets.push_back(b.offsets.back() + atoms);
}

/// Structure s of `b` as a batch of its own.
inline BatchArrays structure_of(const BatchArrays& b, std::size_t s) {
    BatchArrays one;
    const auto first = static_cast<std::size_t>(b.offsets[s]);
    const auto last = static_cast<std::size_t>(b.offsets[s + 1]);
    one.numbers.assign(b.numbers.begin() + first, b.numbers.begin() + last);
    one.positions.assign(b.positions.begin() + 3 * first, b.positions.begin() + 3 * last);
    one.cells.assign(b.cells.begin() + 9 * s, b.cells.begin() + 9 * (s + 1));
    one.pbc.assign(b.pbc.begin() + 3 * s, b.pbc.begin() + 3 * (s + 1));
    one.offsets.push_back(static_cast<std::int64_t>(last - first));
    return one;
}

/// `rows_of(structure_of(b, s))` for every structure s of `b` in turn, end to
/// end: the rows of a batch's structures computed one by one.
template <class RowsOf>
std::vector<double> rows_structure_by_structure(const BatchArrays& b, RowsOf rows_of) {
    std::vector<double> out;
    for (std::size_t s = 0; s + 1 < b.offsets.size(); ++s) {
        const std::vector<double> one = rows_of(structure_of(b, s));
        out.insert(out.end(), one.begin(), one.end());
    }
    return out;
}

/// Whether `a` and `b` hold the same doubles bit for bit (-0.0 is not 0.0,
/// and a NaN equals the same NaN).
inline bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    // memcmp is not given the null data of an empty vector.
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

inline bool any_nonzero(const std::vector<double>& v) {
    return std::any_of(v.begin(), v.end(), [](double x) { return x != 0.0; });
}

inline std::size_t count_nonzero(const std::vector<double>& v) {
    return static_cast<std::size_t>(
        std::count_if(v.begin(), v.end(), [](double x) { return x != 0.0; }));
}

}  // namespace velnor::test_support
