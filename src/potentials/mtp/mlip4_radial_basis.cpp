/*
 * Prepares and evaluates the radial part of the potential. A setup function fills the model's
 * recurrence rows and distance limit for the Vdw or Cinf kind, and must run before that kind is
 * evaluated; the other kinds use neither. For a squared distance, the basis evaluation writes
 * radial_basis_size values to q, and the radial functions then combine q with the coefficients of
 * the species pair.
 */
#include "potentials/mtp/mlip4_radial_basis.hpp"

#include <cmath>
#include <vector>

#include "core/errors.hpp"

namespace velnor {
namespace {

// Recurrence rows (a, b, c) of the polynomials in s = mindist^2/r^2 that make
// Q_1 ... Q_20 of the Vdw basis orthonormal, int_0^1 Q_i Q_j ds = delta_ij.
constexpr double kVdwRows[21][3] = {
    {0.0, 0.0, 0.0},
    {8.872487187883284, -0.5422673965908963, 0.0},
    {6.792512682983876, -0.5091137723402054, -0.11270796776868278},
    {5.972002400505755, -0.49087114241565555, -0.14722092496126352},
    {5.530598320075912, -0.48035575337826497, -0.16744802378433613},
    {5.255319423424717, -0.4740985766689242, -0.1808122633621807},
    {5.067596302630623, -0.47032060045247903, -0.19028339087109822},
    {4.9315709616362255, -0.46805169339824887, -0.19733221438355172},
    {4.82855147527615, -0.46673400566672774, -0.2027751415885972},
    {4.74785129937756, -0.4660322465482525, -0.2071014475294185},
    {4.682927545738707, -0.46573736030877994, -0.21062159215708787},
    {4.629555818318056, -0.4657149683071808, -0.21354163399558965},
    {4.584890170484104, -0.46587647915647734, -0.21600344379545805},
    {4.546945216517202, -0.4661622475210167, -0.2181077327517342},
    {4.514294869328139, -0.4665314145160493, -0.21992787517373352},
    {4.4858890321049545, -0.466955593424251, -0.22151853809869307},
    {4.460937755716289, -0.46741484165219815, -0.22292125214046166},
    {4.438835621855327, -0.4678950315618141, -0.22416811324448324},
    {4.419110980184993, -0.46838609928224884, -0.22528430543278916},
    {4.401391023970225, -0.4688808571975269, -0.2262898588616433},
    {4.385377236254711, -0.4693741757292287, -0.2272008995687825},
};

constexpr double kVdwHead = 2.5;              // value of Q_0 inside mindist*sqrt(1.02)
constexpr double kEuler = 2.718281828459045;  // e, so that Q_0 vanishes at maxdist
// Scale applied to s^3 exp(1/(s-1)) to form Q_1, from which the recurrence builds the higher
// functions.
constexpr double kVdwFirstNorm = 102.29506754983308;

// Gauss-Legendre nodes and weights on [-1, 1] by Newton iteration on P_n
// (DLMF 18.9.1 recurrence), for the composite rule of the Stieltjes procedure.
// Not core/maths/gauss_legendre: its weights differ by ~1e-13; the Cinf tables rest on these.
void gauss_legendre(int n, std::vector<double>& nodes, std::vector<double>& weights) {
    nodes.assign(static_cast<std::size_t>(n), 0.0);
    weights.assign(static_cast<std::size_t>(n), 0.0);
    const double pi = std::acos(-1.0);
    for (int i = 0; i < n; ++i) {
        // The starting guesses run from near 1 down to near -1, so the nodes come out in
        // descending order. For n = 2 the first guess 0.588 converges to 0.57735, with weight 1.
        double x = std::cos(pi * (i + 0.75) / (n + 0.5));
        double derivative = 1.0;
        for (int iteration = 0; iteration < 100; ++iteration) {
            double p0 = 1.0;
            double p1 = x;
            for (int k = 2; k <= n; ++k) {
                const double p2 = ((2.0 * k - 1.0) * x * p1 - (k - 1.0) * p0) / k;
                p0 = p1;
                p1 = p2;
            }
            // Here p1 is P_n and p0 is P_(n-1), which together give the derivative without a
            // second recurrence.
            derivative = n * (x * p1 - p0) / (x * x - 1.0);
            const double step = p1 / derivative;
            x -= step;
            if (std::fabs(step) < 1e-16) {
                break;
            }
        }
        nodes[static_cast<std::size_t>(i)] = x;
        weights[static_cast<std::size_t>(i)] = 2.0 / ((1.0 - x * x) * derivative * derivative);
    }
}

}  // namespace

void setup_mlip4_vdw_basis(Mlip4Model& model) {
    // Row k-1 yields Q_k, and Q_1 has its own formula, so row 0 is only a placeholder. The table
    // has 21 rows, so radial_basis_size must not exceed 21, and recurrence_rows must already be
    // sized.
    for (std::int32_t k = 0; k < model.radial_basis_size; ++k) {
        model.recurrence_rows[static_cast<std::size_t>(k)] = {kVdwRows[k][0], kVdwRows[k][1],
                                                              kVdwRows[k][2]};
    }
    // For Vdw this limit is the outer edge of the flat inner region; for Cinf the same field is
    // the distance beyond which everything is zero.
    model.radial_limit_sq = (model.min_dist * model.min_dist) * 1.02;
}

void setup_mlip4_cinf_basis(Mlip4Model& model) {
    const double rho = model.min_dist / model.max_dist;
    // Stops just short of maxdist, so 1 - t stays above (1 - rho)/50 and the exponent's division
    // is finite. With mindist 2 and maxdist 5, rho is 0.4, the limit is 24.7 instead of 25, and
    // the exponent below is -1.68. The envelope there is about exp(-140), so the cut to zero is
    // negligible.
    model.radial_limit_sq = (model.max_dist_sq * (rho + 49.0)) / 50.0;
    model.cinf_exponent = std::fma(-rho, rho, 1.0) * (-2.0);

    // Measure exp(2E/(1-x^2)) dx on x = r/maxdist in [0, 1]; the polynomials
    // are in t = x^2. A composite 24-point Gauss-Legendre rule on 160 panels
    // integrates the weight (smooth, all derivatives 0 at x = 1) times
    // polynomials of degree 40 in x far below 1e-15.
    constexpr int kPoints = 24;
    constexpr int kPanels = 160;
    std::vector<double> nodes;
    std::vector<double> weights;
    gauss_legendre(kPoints, nodes, weights);
    std::vector<double> t;
    std::vector<double> w;
    for (int panel = 0; panel < kPanels; ++panel) {
        const double lo = static_cast<double>(panel) / kPanels;
        const double half = 0.5 / kPanels;
        for (int i = 0; i < kPoints; ++i) {
            // Maps a node from [-1, 1] onto this panel; the factor half in the weight is the
            // matching change of length.
            const double x = lo + half * (1.0 + nodes[static_cast<std::size_t>(i)]);
            const double one_minus = 1.0 - x * x;
            // The factor 2 squares the envelope exp(E/(1-t)) that evaluation puts on each
            // function, so orthonormal polynomials here give orthonormal products there.
            const double weight =
                one_minus > 0.0 ? std::exp(2.0 * model.cinf_exponent / one_minus) : 0.0;
            t.push_back(x * x);
            w.push_back(half * weights[static_cast<std::size_t>(i)] * weight);
        }
    }
    // Discretised Stieltjes procedure (Gautschi, Orthogonal Polynomials, 2.2.3)
    // with orthonormal polynomials held at the nodes.
    const std::size_t n = t.size();
    std::vector<double> previous(n, 0.0);
    std::vector<double> current(n, 0.0);
    std::vector<double> next(n, 0.0);
    double norm = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        norm += w[i];
    }
    // The constant polynomial of unit norm. Evaluation reuses it as the factor of q[0].
    model.cinf_norm = 1.0 / std::sqrt(norm);
    for (std::size_t i = 0; i < n; ++i) {
        current[i] = model.cinf_norm;
    }
    double sqrt_beta = 0.0;
    for (std::int32_t j = 0; j < model.radial_basis_size; ++j) {
        double alpha = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            // No division by a norm is needed because current already has unit norm.
            alpha += w[i] * t[i] * current[i] * current[i];
        }
        double beta_next = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            next[i] = (t[i] - alpha) * current[i] - sqrt_beta * previous[i];
            beta_next += w[i] * next[i] * next[i];
        }
        const double sqrt_beta_next = std::sqrt(beta_next);
        for (std::size_t i = 0; i < n; ++i) {
            next[i] /= sqrt_beta_next;
        }
        // Stored so that p_(j+1) = row[0] * ((t + row[1]) * p_j + row[2] * p_(j-1)), the form the
        // evaluation uses. The signs are folded in here.
        model.recurrence_rows[static_cast<std::size_t>(j)] = {1.0 / sqrt_beta_next, -alpha,
                                                              -sqrt_beta};
        sqrt_beta = sqrt_beta_next;
        // The order matters: previous must take p_j before current takes p_(j+1). What ends up in
        // next is scratch and is overwritten in the next round.
        previous.swap(current);
        current.swap(next);
    }
}

void evaluate_mlip4_radial_basis(const Mlip4Model& model, double r2, std::int32_t i, std::int32_t j,
                                 double* q) {
    const std::int32_t size = model.radial_basis_size;
    // Clearing first lets the early returns below leave zeros in the entries they do not set.
    for (std::int32_t k = 0; k < size; ++k) {
        q[k] = 0.0;
    }
    const auto& rows = model.recurrence_rows;
    if (model.radial_kind == Mlip4RadialKind::kChebyshev) {
        if (r2 >= model.max_dist_sq) {
            return;
        }
        const double r = std::sqrt(r2);
        const double d = r - model.max_dist;
        q[0] = d * d;
        if (size > 1) {
            const double x = std::fma(2.0, r, -(model.max_dist + model.min_dist)) /
                             (model.max_dist - model.min_dist);
            // Every entry carries the factor d^2, which the linear recurrence passes on, so q[k]
            // is d^2 T_k(x) and reaches maxdist with zero value and slope. With mindist 2, maxdist
            // 5 and r = 3.5, x is 0 and q starts 2.25, 0, -2.25.
            q[1] = d * (d * x);
            for (std::int32_t k = 2; k < size; ++k) {
                q[k] = std::fma(2.0 * x, q[k - 1], -q[k - 2]);
            }
        }
    } else if (model.radial_kind == Mlip4RadialKind::kVdw) {
        // Returning here also keeps s below 1, so 1/(s-1) is finite. At the edge it equals -51 and
        // the exponential is about 7e-23, so q[0] joins the flat value and the higher functions
        // start from practically zero.
        if (r2 <= model.radial_limit_sq) {
            q[0] = kVdwHead;
            return;
        }
        if (r2 >= model.max_dist_sq) {
            return;
        }
        const double s = (model.min_dist * model.min_dist) / r2;
        const double e = std::exp(1.0 / (s - 1.0));
        q[0] = kVdwHead * std::pow(std::fma(-kEuler, e, 1.0), 3.0);
        if (size >= 2) {
            q[1] = ((s * (s * s)) * e) * kVdwFirstNorm;
        }
        for (std::int32_t k = 2; k < size; ++k) {
            const auto& row = rows[static_cast<std::size_t>(k - 1)];
            // Q_0 is not part of the polynomial chain, so it must not enter as the predecessor of
            // Q_1.
            const double p = k == 2 ? 0.0 : q[k - 2];
            q[k] = row[0] * std::fma(s + row[1], q[k - 1], row[2] * p);
        }
    } else if (model.radial_kind == Mlip4RadialKind::kCinf) {
        if (r2 >= model.radial_limit_sq) {
            return;
        }
        const double t = r2 / model.max_dist_sq;
        q[0] = model.cinf_norm * std::exp(model.cinf_exponent / (1.0 - t));
        for (std::int32_t k = 1; k < size; ++k) {
            const auto& row = rows[static_cast<std::size_t>(k - 1)];
            // At k = 1 there is no earlier entry, and reading q[k - 2] would go before the array.
            const double p = k == 1 ? 0.0 : q[k - 2];
            q[k] = row[0] * std::fma(t + row[1], q[k - 1], row[2] * p);
        }
    } else {  // RadialBasisVdwDamped
        const auto& p = model.damping_params;
        const auto length = static_cast<std::int64_t>(p.size());
        // Entries 0 and 1 are the factor and offset of rho, and species values start at 2. A list
        // of 4 therefore covers species 0 and 1.
        if (!(std::int64_t{i} + 2 < length && std::int64_t{j} + 2 < length)) {
            throw_invalid("RadialBasisVdwDamped params do not cover MLIP-4 species");
        }
        const double rho = std::fma(
            p[0], p[static_cast<std::size_t>(2 + i)] + p[static_cast<std::size_t>(2 + j)], p[1]);
        const double r6 = r2 * (r2 * r2);
        const double u = rho * rho;
        const double u3 = u * (u * u);
        // Damped forms 100/(r^6 + rho^6) and 100/(r^8 + rho^8), which stay finite at r = 0 when
        // rho is non-zero. With r2 = 4 and rho = 1 they give 100/65 and 100/257. This branch
        // applies no distance cutoff.
        q[0] = 100.0 / (r6 + u3);
        if (size == 2) {
            q[1] = 100.0 / std::fma(r6, r2, u * u3);
        }
    }
}

void evaluate_mlip4_radial_functions(const Mlip4Model& model, const double* q, std::int32_t i,
                                     std::int32_t j, double* f) {
    const std::int64_t s = model.species_count;
    const std::int64_t r = model.radial_funcs_count;
    const std::int64_t b = model.radial_basis_size;
    // Coefficients are laid out by i, j, mu, k, so (i, j) and (j, i) have separate blocks. With 2
    // species, 3 functions and 4 basis values, pair (1, 0) starts at 24.
    const double* base = model.params.data() + ((std::int64_t{i} * s + j) * r) * b;
    for (std::int64_t mu = 0; mu < r; ++mu) {
        double sum = 0.0;
        for (std::int64_t k = 0; k < b; ++k) {
            // Scaling is applied per term; moving it outside the sum could change the rounding.
            sum += (base[mu * b + k] * q[k]) * model.scaling;
        }
        f[mu] = sum;
    }
}

}  // namespace velnor
