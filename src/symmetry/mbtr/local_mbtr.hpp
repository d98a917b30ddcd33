// Local MBTR: the row of one centre atom. Types: the centre X is type 0,
// species a is type a + 1 (T = S + 1 types). k2 rows hold T blocks (block 0
// stays zero); k3 rows hold region A, T(T+1)/2 blocks of angles at the centre,
// then region B, S*T blocks of angles at a neighbour of species v towards the
// other neighbour of type e.
#pragma once

#include <cstdint>

#include "symmetry/mbtr/mbtr_terms.hpp"

namespace velnor {

/// Adds every used neighbour entry of `centre` at full weight (images included).
void add_local_mbtr_k2(double* row, std::int64_t centre, const MbtrTermContext& ctx);

/// Adds, for every pair of used entries, the triangle's three angles (at the
/// centre, at the first and at the second neighbour) with one shared weight.
void add_local_mbtr_k3(double* row, std::int64_t centre, const MbtrTermContext& ctx);

}  // namespace velnor
