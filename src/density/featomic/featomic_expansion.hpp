// Per-centre spherical expansion of the Gaussian neighbour density in the
// Featomic convention: coef[v][n][l][m] = sum over neighbours j of species v
// within the cutoff (the zero-distance self entry and images included) of
// f_c(r_j) R_n^l(r_j) Y_lm(r_j), with 2 max_angular + 1 slots per (v, n, l).
#pragma once

#include <cstdint>
#include <vector>

#include "core/neighbor_graph.hpp"
#include "density/featomic/featomic_options.hpp"
#include "density/featomic/featomic_radial_basis.hpp"

namespace velnor {

/// Smooth cutoff: 1 up to cutoff - w, a cosine step to 0 at the cutoff,
/// w = min(cutoff, 0.5); 0 at and beyond the cutoff.
double featomic_cutoff_function(double r, double cutoff);

/// Scratch of one expansion, sized once per call and reused for every centre.
struct FeatomicExpansionScratch {
    std::vector<double> coefficients;         ///< ns x nr x la x (2 max_angular + 1)
    std::vector<double> harmonics;            ///< (max_angular + 1)^2
    std::vector<double> legendre;             ///< (max_angular + 1)(max_angular + 2)/2
    std::vector<double> radial;               ///< nr
    std::vector<double> radial_scratch;       ///< 5 nr
    std::vector<FeatomicRadialTable> tables;  ///< one per l, for the call's density width
};

/// Prepares the distance-independent radial tables of every channel.
void prepare_featomic_tables(FeatomicExpansionScratch& scratch,
                             const std::vector<FeatomicRadialBasis>& bases, double density_width);

/// Sizes the scratch for the options (checked sizes, memory budget).
void size_featomic_scratch(FeatomicExpansionScratch& scratch, const FeatomicOptions& options);

/// Index of coef[v][n][l][m] in the scratch coefficients.
inline std::size_t featomic_coefficient_index(const FeatomicOptions& o, std::int64_t v,
                                              std::int64_t n, std::int64_t l, std::int64_t m) {
    const std::int64_t slots = 2 * std::int64_t{o.max_angular} + 1;
    const std::int64_t nr = std::int64_t{o.max_radial} + 1;
    const std::int64_t la = std::int64_t{o.max_angular} + 1;
    return static_cast<std::size_t>(((v * nr + n) * la + l) * slots + (m + o.max_angular));
}

/// Fills the scratch coefficients of centre `centre` (batch-global index)
/// from its graph row in graph order (tables prepared for `bases`).
/// `species_index` maps every atom of the batch to its species position;
/// `bases` holds one basis per l.
void expand_featomic_density(const NeighborGraph& graph, std::int64_t centre,
                             const FeatomicOptions& options,
                             const std::vector<std::int32_t>& species_index,
                             const std::vector<FeatomicRadialBasis>& bases,
                             FeatomicExpansionScratch& scratch);

}  // namespace velnor
