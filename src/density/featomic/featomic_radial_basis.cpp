#include "density/featomic/featomic_radial_basis.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/errors.hpp"
#include "core/finite.hpp"
#include "core/lowdin.hpp"
#include "core/maths/constants.hpp"

namespace velnor {

namespace {

constexpr double kAsymptoticThreshold = 30.0;  // z above which 1F1 is replaced by DLMF 13.7.2
constexpr int kAsymptoticTerms = 30;

// Gamma(x), refused unless positive and finite (positive subnormals pass).
double checked_gamma(double x) {
    const double value = std::tgamma(x);
    if (!is_positive_finite(value)) {
        throw_invalid("Featomic radial basis is numerically singular");
    }
    return value;
}

// Overlap of the normalised primitives i and j; 1 on the diagonal, l-independent.
SquareMatrix primitive_overlap(const std::vector<double>& sigma) {
    const auto n = static_cast<std::int32_t>(sigma.size());
    SquareMatrix s;
    s.n = n;
    s.values.assign(static_cast<std::size_t>(n) * n, 0.0);
    for (std::int32_t i = 0; i < n; ++i) {
        for (std::int32_t j = i; j < n; ++j) {
            const double e = (i + j + 3) / 2.0;
            const double si = sigma[i];
            const double sj = sigma[j];
            const double g_e = checked_gamma(e);
            const double g_i = checked_gamma(i + 1.5);
            const double g_j = checked_gamma(j + 1.5);
            const double value = g_e * std::pow(0.5 / (sj * sj) + 0.5 / (si * si), -e) /
                                 (std::pow(sj, j) * std::pow(si, i)) /
                                 (std::pow(sj * si, 1.5) * std::sqrt(g_i * g_j));
            s(i, j) = value;
            s(j, i) = value;
        }
    }
    return s;
}

}  // namespace

FeatomicRadialBasis build_featomic_radial_basis(std::int64_t radial_count, std::int32_t l,
                                                double radius) {
    FeatomicRadialBasis basis;
    basis.radius = radius;
    basis.l = l;
    std::vector<double> norm;
    // No reservation: the Gamma checks bound N (Gamma(n + 3/2) overflows at
    // n = 171) before the arrays grow far, so N fits 32 bits past the loop.
    for (std::int64_t n = 0; n < radial_count; ++n) {
        const double root = std::sqrt(static_cast<double>(n));
        const double sigma = radius * std::max(1.0, root) / radial_count;
        basis.widths.push_back(sigma);
        basis.exponents.push_back(1.0 / (sigma * (2.0 * sigma)));
        basis.gamma_nl.push_back(checked_gamma((l + n + 3) / 2.0));
        basis.kspace_factors.push_back(std::pow(kSqrt2, n) * std::pow(sigma, n + 3));
        norm.push_back(std::sqrt(2.0 / (checked_gamma(n + 1.5) * std::pow(sigma, 2 * n + 3))));
    }
    basis.radial_count = static_cast<std::int32_t>(radial_count);
    basis.gamma_l = checked_gamma(l + 1.5);
    const SquareMatrix overlap = primitive_overlap(basis.widths);
    SquareMatrix t;
    lowdin_orthonormalize(t, overlap);
    basis.projection = std::move(t.values);
    const std::int32_t count = basis.radial_count;
    for (std::int32_t i = 0; i < count; ++i) {
        for (std::int32_t j = 0; j < count; ++j) {
            basis.projection[static_cast<std::size_t>(i) * count + j] *= norm[i];
        }
    }
    return basis;
}

namespace {

// The radial integral evaluates one 1F1 series (or one asymptotic sum) per
// radial function. The series of different functions are independent chains
// of divisions, so they run in lockstep, kLanes at a time: every lane performs
// exactly the operations of kummer_1f1's plain series (and of the 30-term
// asymptotic sum) in the same order, so the values are bit-identical, while the
// chains overlap (and vectorise) instead of waiting on each other.
constexpr int kLanes = 8;
constexpr int kMaxSeriesTerms = 9999;

// 1F1(a_i; b; z_i) by the plain series for count <= kLanes lanes, z_i >= 0 or NaN.
void series_lanes(const double* a, double b, const double* z, int count, double* out) {
    double ta[kLanes];
    double tz[kLanes];
    double t[kLanes];
    double sum[kLanes];
    double next[kLanes];
    double next_sum[kLanes];
    bool active[kLanes];
    int remaining = count;
    for (int i = 0; i < kLanes; ++i) {
        const bool used = i < count;
        ta[i] = used ? a[i] : 1.0;
        tz[i] = used ? z[i] : 0.0;
        t[i] = 1.0;
        sum[i] = 1.0;
        active[i] = used;
    }
    for (int k = 1; k <= kMaxSeriesTerms && remaining > 0; ++k) {
        const double denominator = (k + b - 1.0) * k;
        for (int i = 0; i < kLanes; ++i) {
            next[i] = ((t[i] * (k + ta[i] - 1.0)) * tz[i]) / denominator;
            next_sum[i] = sum[i] + next[i];
        }
        for (int i = 0; i < kLanes; ++i) {
            if (!active[i]) {
                continue;
            }
            t[i] = next[i];
            sum[i] = next_sum[i];
            if (!is_finite(sum[i])) {
                throw_invalid("Featomic radial integral overflow");
            }
            if (std::fabs(t[i]) <= std::fabs(sum[i]) * 2e-15) {
                active[i] = false;
                --remaining;
            }
        }
    }
    for (int i = 0; i < count; ++i) {
        out[i] = sum[i];
    }
}

// 1 + sum of the 30 terms of the asymptotic form (DLMF 13.7.2) for count <= kLanes lanes.
void asymptotic_lanes(const double* g, double h, const double* z, int count, double* out) {
    double tg[kLanes];
    double tz[kLanes];
    double term[kLanes];
    double sum[kLanes];
    for (int i = 0; i < kLanes; ++i) {
        const bool used = i < count;
        tg[i] = used ? g[i] : 1.0;
        tz[i] = used ? z[i] : 1.0;
        term[i] = 1.0;
        sum[i] = 1.0;
    }
    for (int k = 1; k <= kAsymptoticTerms; ++k) {
        for (int i = 0; i < kLanes; ++i) {
            term[i] = ((term[i] * (tg[i] - k)) * (-(h - tg[i] + k - 1.0))) / (tz[i] * k);
            sum[i] += term[i];
        }
    }
    for (int i = 0; i < count; ++i) {
        out[i] = sum[i];
    }
}

// Runs `lanes` over the entries of `index` (count of them) in blocks of kLanes.
// The indices are small integers held exactly as doubles in the scratch array.
template <class Lanes>
void gathered(Lanes lanes, const double* index, int count, const double* first, double second,
              const double* z, double* result) {
    double a[kLanes];
    double zz[kLanes];
    double out[kLanes];
    for (int start = 0; start < count; start += kLanes) {
        const int m = std::min(kLanes, count - start);
        for (int i = 0; i < m; ++i) {
            const auto n = static_cast<std::size_t>(index[start + i]);
            a[i] = first[n];
            zz[i] = z[n];
        }
        lanes(a, second, zz, m, out);
        for (int i = 0; i < m; ++i) {
            result[static_cast<std::size_t>(index[start + i])] = out[i];
        }
    }
}

}  // namespace

void prepare_featomic_radial_table(FeatomicRadialTable& t, const FeatomicRadialBasis& basis,
                                   double density_width) {
    const std::int32_t nr = basis.radial_count;
    const std::int32_t l = basis.l;
    t.a = 1.0 / (2.0 * (density_width * density_width));
    t.c = std::pow(std::numbers::pi / (density_width * density_width), 0.75);
    t.log_c = std::log(t.c);
    t.h = l + 1.5;
    for (auto* v : {&t.q, &t.log_q, &t.q_power, &t.g, &t.g_minus_h, &t.g_log_q, &t.gamma_ratio}) {
        v->assign(nr, 0.0);
    }
    for (std::int32_t n = 0; n < nr; ++n) {
        t.q[n] = t.a + basis.exponents[n];
        t.g[n] = (n + l + 3) / 2.0;
        t.log_q[n] = std::log(t.q[n]);
        t.q_power[n] = std::pow(t.q[n], -t.g[n]);
        t.g_minus_h[n] = t.g[n] - t.h;
        t.g_log_q[n] = t.g[n] * t.log_q[n];
        t.gamma_ratio[n] = basis.gamma_nl[n] / basis.gamma_l;
    }
}

FeatomicDistanceTerms featomic_distance_terms(const FeatomicRadialTable& t, double r) {
    FeatomicDistanceTerms d;
    d.r = r;
    d.ar = t.a * r;
    d.e = std::exp(-(r * d.ar));
    d.log_ar = std::log(d.ar);
    return d;
}

void featomic_radial_integral(const FeatomicRadialBasis& basis, const FeatomicRadialTable& t,
                              const FeatomicDistanceTerms& d, std::vector<double>& values,
                              std::vector<double>& scratch) {
    const std::int32_t nr = basis.radial_count;
    values.assign(nr, 0.0);
    // Scratch per function: z, the series (or asymptotic sum), the integral,
    // and the two lists of function indices by path.
    scratch.assign(static_cast<std::size_t>(nr) * 5, 0.0);
    double* z = scratch.data();
    double* series = z + nr;
    double* integral = series + nr;
    double* series_index = integral + nr;
    double* asymptotic_index = series_index + nr;
    const std::int32_t l = basis.l;
    const double p = std::pow(d.ar, l);
    const double logc = std::fma(static_cast<double>(l), d.log_ar, t.log_c - d.r * d.ar);
    int n_series = 0;
    int n_asymptotic = 0;
    for (std::int32_t n = 0; n < nr; ++n) {
        z[n] = (d.ar * d.ar) / t.q[n];
        if (z[n] > kAsymptoticThreshold) {
            asymptotic_index[n_asymptotic++] = n;
        } else {
            series_index[n_series++] = n;
        }
    }
    gathered(series_lanes, series_index, n_series, t.g.data(), t.h, z, series);
    gathered(asymptotic_lanes, asymptotic_index, n_asymptotic, t.g.data(), t.h, z, series);
    const double ce = t.c * d.e;
    for (std::int32_t n = 0; n < nr; ++n) {
        if (z[n] > kAsymptoticThreshold) {
            const double exponent =
                t.g_minus_h[n] * std::log(z[n]) + (z[n] + (logc - t.g_log_q[n]));
            integral[n] = std::exp(exponent) * series[n];
        } else {
            integral[n] = p * ce * (t.q_power[n] * (t.gamma_ratio[n] * series[n]));
        }
    }
    for (std::int32_t i = 0; i < nr; ++i) {
        const double* row = &basis.projection[static_cast<std::size_t>(i) * nr];
        const double value = integral[i];
        for (std::int32_t j = 0; j < nr; ++j) {
            values[j] = std::fma(value, row[j], values[j]);
        }
    }
}

void gaussian_radial_integral(const FeatomicRadialBasis& basis, double r, double density_width,
                              std::vector<double>& values, std::vector<double>& scratch) {
    FeatomicRadialTable table;
    prepare_featomic_radial_table(table, basis, density_width);
    featomic_radial_integral(basis, table, featomic_distance_terms(table, r), values, scratch);
}

}  // namespace velnor
