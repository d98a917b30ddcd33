// A compiled MLIP-4 moment tensor potential: the fields read from its JSON
// file, the planned contraction networks and the evaluation graph. Immutable
// once loaded; shared by handle.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "potentials/mtp/mtp_potential_basis.hpp"

namespace velnor {

/// A network of W moment tensors: W radial indices, then the W x W contraction
/// matrix row by row (diagonal = ranks, off-diagonal = contractions between two
/// tensors). Ordered by width, then entries lexicographically.
struct Mlip4BasisFunction {
    std::int32_t width = 0;
    std::vector<std::int32_t> entries;

    std::int32_t radial(std::int32_t t) const { return entries[static_cast<std::size_t>(t)]; }
    std::int32_t matrix(std::int32_t i, std::int32_t j) const {
        return entries[static_cast<std::size_t>(width + i * width + j)];
    }
    friend bool operator<(const Mlip4BasisFunction& a, const Mlip4BasisFunction& b) {
        if (a.width != b.width) {
            return a.width < b.width;
        }
        return a.entries < b.entries;
    }
    friend bool operator==(const Mlip4BasisFunction& a, const Mlip4BasisFunction& b) {
        return a.width == b.width && a.entries == b.entries;
    }
};

/// One canonical sub-network, planned once; parts point into the same memo.
struct Mlip4SubnetworkPlan {
    std::int32_t width = 0;
    std::vector<std::int32_t> entries;
    const Mlip4SubnetworkPlan* part_a = nullptr;  ///< tensors marked 0 (absent for W = 1)
    const Mlip4SubnetworkPlan* part_b = nullptr;  ///< tensors marked 1
    std::vector<std::int32_t> partition;          ///< the chosen mark of each tensor
    std::vector<std::int32_t> mapping;            ///< canonical position of A then B -> tensor here
    std::vector<std::int32_t> components;  ///< node (or basic moment) per Cartesian component
};

/// Sum over neighbours of f_mu(r) (x/r)^nx (y/r)^ny (z/r)^nz.
struct Mlip4BasicMoment {
    std::int32_t mu = 0;
    std::int32_t nx = 0;
    std::int32_t ny = 0;
    std::int32_t nz = 0;
    friend bool operator<(const Mlip4BasicMoment& a, const Mlip4BasicMoment& b) {
        return std::array{a.mu, a.nx, a.ny, a.nz} < std::array{b.mu, b.nx, b.ny, b.nz};
    }
};

struct Mlip4LinearTerm {
    std::int32_t child = 0;
    double coefficient = 0.0;
};

struct Mlip4ProductFactor {
    std::int32_t a = 0;
    std::int32_t b = 0;
    std::int32_t multiplicity = 1;
};

struct Mlip4EvalNode {
    enum Kind : std::int32_t { kLeaf = 0, kLinear = 1, kProduct = 2 };
    std::int32_t kind = kLeaf;
    std::int32_t moment = -1;                 ///< basic-moment index of a leaf
    std::vector<Mlip4LinearTerm> terms;       ///< linear node
    std::vector<Mlip4ProductFactor> factors;  ///< product node
};

/// The network and component digits (0 = x, 1 = y, 2 = z, one per free leg) of one product node.
struct Mlip4ComponentRecord {
    std::int32_t width = 0;
    std::vector<std::int32_t> entries;
    std::vector<std::int32_t> digits;
};

/// The radial basis class, resolved once from `radial_basis_type`.
enum class Mlip4RadialKind : std::int32_t { kChebyshev, kVdw, kCinf, kVdwDamped };

/// The common fields hold: species_count = len(species_order), scaling
/// hypers[0] (1 without it), radial_basis_type the radial class,
/// radial_basis_size its basis_size, min_dist and max_dist its mindist and
/// maxdist (VdwDamped: 0 and its cutoff), radial_funcs_count one more than
/// the largest radial index planned.
struct Mlip4Model : MtpPotentialBasis {
    std::vector<std::int32_t> species_order;
    std::vector<double> params;
    double max_dist_sq = 0.0;
    double radial_limit_sq = 0.0;
    double cinf_exponent = 0.0;
    double cinf_norm = 0.0;
    std::vector<std::array<double, 3>> recurrence_rows;  ///< (a, b, c) per basis index
    std::vector<double> damping_params;
    Mlip4RadialKind radial_kind = Mlip4RadialKind::kChebyshev;
    bool is_orth = false;
    std::map<Mlip4BasisFunction, std::unique_ptr<Mlip4SubnetworkPlan>> plans;
    std::vector<Mlip4BasisFunction> basis_functions;  ///< sorted, without duplicates
    std::vector<Mlip4BasicMoment> basic_moments;
    std::map<Mlip4BasicMoment, std::int32_t> basic_moment_index;
    std::vector<Mlip4EvalNode> nodes;
    std::vector<Mlip4ComponentRecord> component_records;
    // The node index of each output, in output order.
    std::vector<std::int32_t> outputs;
    std::vector<bool> dependent;  ///< per product node
};

}  // namespace velnor
