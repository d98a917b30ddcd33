/*
 * Turns the neighbours of one atom into a descriptor row. The constructor sizes the scratch from
 * the model; atom_row then zeroes the moments, lets add_neighbor sum the basic ones, applies the
 * product rules and copies out the mapped moments. All steps share the member scratch, so one
 * evaluator cannot serve two threads at once.
 */
#include "potentials/mtp/mlip2_evaluator.hpp"

#include <algorithm>
#include <cmath>

#include "core/errors.hpp"
#include "core/neighbor_row.hpp"

namespace velnor {

Mlip2Evaluator::Mlip2Evaluator(const Mlip2Model& model)
    : model_(model),
      repulsive_(model.radial_basis_type == "RBChebyshev_repuls"),
      moments_(static_cast<std::size_t>(model.alpha_moments_count)),
      basis_(static_cast<std::size_t>(model.radial_basis_size)),
      radial_(static_cast<std::size_t>(model.radial_funcs_count)) {
    std::int32_t max_rank = 0;
    ranks_.reserve(model.alpha_index_basic.size());
    for (const auto& row : model.alpha_index_basic) {
        // The reader bounds a + b + c, so the sum fits.
        const std::int32_t rank = row[1] + row[2] + row[3];
        ranks_.push_back(rank);
        max_rank = std::max(max_rank, rank);
    }
    const auto powers = static_cast<std::size_t>(max_rank) + 1;
    // Entry 0 keeps this 1.0 for good, since add_neighbor rewrites the tables from power 1 up; it
    // is the factor for an exponent of 0.
    d_pow_.assign(powers, 1.0);
    x_pow_.assign(powers, 1.0);
    y_pow_.assign(powers, 1.0);
    z_pow_.assign(powers, 1.0);
}

std::int64_t Mlip2Evaluator::width() const {
    return static_cast<std::int64_t>(model_.alpha_moment_mapping.size()) + 1;
}

void Mlip2Evaluator::add_neighbor(std::int32_t sc, std::int32_t sn, double d, const double* vec) {
    const Mlip2Model& m = model_;
    // The clamp affects the radial part only; the powers below still use the real d.
    const double rho = (repulsive_ && d < m.min_dist) ? m.min_dist : d;
    const std::size_t b_count = basis_.size();
    const double t = rho - m.max_dist;
    // The factor t * t enters the first two values, and the linear recursion carries it into the
    // later ones, so all of them fall to zero at max_dist.
    basis_[0] = t * t;
    if (b_count > 1) {
        // Maps min_dist to -1 and max_dist to 1: for 2 and 5, rho = 3.5 gives (7 - 7) / 3 = 0.
        const double y = std::fma(2.0, rho, -(m.min_dist + m.max_dist)) / (m.max_dist - m.min_dist);
        basis_[1] = t * (t * y);
        for (std::size_t k = 2; k < b_count; ++k) {
            basis_[k] = (2.0 * y) * basis_[k - 1] - basis_[k - 2];
        }
    }
    for (double& q : basis_) {
        q *= m.scaling;
    }
    const std::size_t f_count = radial_.size();
    const std::size_t s_count = static_cast<std::size_t>(m.species_count);
    // The pair is ordered, centre first: with 2 species, 3 functions and 8 basis values, sc = 1
    // and sn = 0 start at (2 * 3) * 8 = 48.
    const double* coeffs =
        m.radial_coeffs.data() +
        ((static_cast<std::size_t>(sc) * s_count + static_cast<std::size_t>(sn)) * f_count) *
            b_count;
    for (std::size_t mu = 0; mu < f_count; ++mu) {
        double sum = 0.0;
        for (std::size_t k = 0; k < b_count; ++k) {
            sum += coeffs[mu * b_count + k] * basis_[k];
        }
        radial_[mu] = sum;
    }
    for (std::size_t p = 1; p < d_pow_.size(); ++p) {
        d_pow_[p] = d * d_pow_[p - 1];
        x_pow_[p] = vec[0] * x_pow_[p - 1];
        y_pow_[p] = vec[1] * y_pow_[p - 1];
        z_pow_[p] = vec[2] * z_pow_[p - 1];
    }
    const std::size_t basic_count = ranks_.size();
    for (std::size_t r = 0; r < basic_count; ++r) {
        const auto& row = m.alpha_index_basic[r];
        const double monomial =
            (x_pow_[static_cast<std::size_t>(row[1])] * y_pow_[static_cast<std::size_t>(row[2])]) *
            z_pow_[static_cast<std::size_t>(row[3])];
        // Dividing by d to the rank makes the monomial one of the unit direction: exponents (2, 0,
        // 1) give x * x * z / d^3.
        moments_[r] += monomial * radial_[static_cast<std::size_t>(row[0])] /
                       d_pow_[static_cast<std::size_t>(ranks_[r])];
    }
}

void Mlip2Evaluator::atom_row(std::int64_t atom, const NeighborGraph& graph,
                              const std::int32_t* atom_species, double* row) {
    const std::int32_t sc = atom_species[atom];
    std::fill(moments_.begin(), moments_.end(), 0.0);
    for (const NeighborEntry entry : NeighborRow(graph, atom, kSkipSelfAndZeroDistance)) {
        const double d = entry.distance();
        if (d > model_.max_dist) {
            continue;
        }
        add_neighbor(sc, atom_species[entry.atom], d, entry.vector);
    }
    // The order of the rules matters: a rule may read a moment that earlier rules have built up.
    for (const auto& rule : model_.alpha_index_times) {
        const auto i = static_cast<std::size_t>(rule[0]);
        const auto j = static_cast<std::size_t>(rule[1]);
        const auto k = static_cast<std::size_t>(rule[3]);
        moments_[k] =
            std::fma(moments_[i] * static_cast<double>(rule[2]), moments_[j], moments_[k]);
    }
    row[0] = 1.0;
    const std::size_t n = model_.alpha_moment_mapping.size();
    for (std::size_t q = 0; q < n; ++q) {
        row[q + 1] = moments_[static_cast<std::size_t>(model_.alpha_moment_mapping[q])];
    }
}

}  // namespace velnor
