// Exact Gaussian-moment integrals of moment-tensor networks: every contraction
// is expanded over x, y, z, z^2 is rewritten as 1 - x^2 - y^2, and the
// expectation is taken with every reduced basic moment (radial index, powers
// with z-power 0 or 1) an independent standard normal variable, whose moments
// are 0 for odd and (n - 1)!! for even orders. All values are integers, carried
// in quad-double.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "potentials/mtp/mlip4_quad.hpp"

namespace velnor {

using Mlip4ExponentTriple = std::array<std::int32_t, 3>;
using Mlip4MonomialTerms = std::map<Mlip4ExponentTriple, Mlip4Quad>;
using Mlip4ZReductionMemo = std::map<Mlip4ExponentTriple, Mlip4MonomialTerms>;

/// Work units (expansion leaves) one load may spend on these integrals; more
/// fails with "MLIP-4 is_orth basis is too large to prune".
inline constexpr std::int64_t kMlip4MaxIntegralWork = std::int64_t{1} << 29;

/// A network of tensors with radial indices and a symmetric contraction matrix
/// (row-major, width x width; the diagonal is not read).
struct Mlip4Network {
    std::int32_t width = 0;
    std::vector<std::int32_t> radial;
    std::vector<std::int32_t> contractions;
};

/// Results of multi_integrate_sq by the sorted list of a run's triples (the
/// expectation does not depend on their order), shared by the integrals of one
/// pruning pass. Emptied when it reaches its size bound.
class Mlip4RunCache {
public:
    static constexpr std::size_t kMaxEntries = std::size_t{1} << 18;
    const Mlip4Quad* find(const std::vector<Mlip4ExponentTriple>& sorted) const {
        const auto it = values_.find(sorted);
        return it == values_.end() ? nullptr : &it->second;
    }
    void store(std::vector<Mlip4ExponentTriple> sorted, const Mlip4Quad& value) {
        if (values_.size() >= kMaxEntries) {
            clear();
        }
        values_.emplace(std::move(sorted), value);
    }
    void clear() { values_.clear(); }
    std::size_t size() const { return values_.size(); }

private:
    std::map<std::vector<Mlip4ExponentTriple>, Mlip4Quad> values_;
};

/// Expansion of x^a y^b z^c with every z^2 replaced by 1 - x^2 - y^2.
const Mlip4MonomialTerms& reduce_z_powers(const Mlip4ExponentTriple& triple,
                                          Mlip4ZReductionMemo& memo);

/// Expectation of the product of the reduced monomials of one radial index.
Mlip4Quad multi_integrate_sq(const std::vector<Mlip4ExponentTriple>& triples,
                             std::int64_t* work = nullptr);

/// Expectation of the fully expanded network; tensors of equal radial index
/// must be adjacent. `work`, when given, counts expansion leaves against
/// kMlip4MaxIntegralWork.
Mlip4Quad integrate_contracted_network(Mlip4Network network,
                                       std::vector<Mlip4ExponentTriple> triples,
                                       std::int64_t* work = nullptr,
                                       Mlip4RunCache* cache = nullptr);

}  // namespace velnor
