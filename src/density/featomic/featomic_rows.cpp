/*
 * Turns the expansion coefficients of one centre into its output row, either by reordering them or
 * by contracting two sets over m. Each writer first skips c whole blocks and then touches that one
 * block only, so the caller decides what the rest of the row holds. Coefficients are located
 * through featomic_coefficient_index, while the output order is fixed here and must agree with
 * featomic_spherical_width.
 */
#include "density/featomic/featomic_rows.hpp"

#include "core/maths/constants.hpp"

namespace velnor {

void write_featomic_spherical_row(const FeatomicOptions& o, std::int64_t c,
                                  const std::vector<double>& coef, double* row) {
    const std::int64_t ns = static_cast<std::int64_t>(o.species.size());
    const std::int64_t nr = std::int64_t{o.max_radial} + 1;
    const std::int64_t la = std::int64_t{o.max_angular} + 1;
    double* block = row + c * ns * la * la * nr;
    for (std::int64_t v = 0; v < ns; ++v) {
        double* out = block + v * la * la * nr;
        for (std::int64_t l = 0; l < la; ++l) {
            for (std::int64_t m = -l; m <= l; ++m) {
                for (std::int64_t n = 0; n < nr; ++n) {
                    // The degrees below l occupy l^2 slots, and adding l + m makes the order count
                    // from 0: l = 2, m = -1 lands in slot 5.
                    out[(l * l + l + m) * nr + n] = coef[featomic_coefficient_index(o, v, n, l, m)];
                }
            }
        }
    }
}

void write_featomic_radial_row(const FeatomicOptions& o, std::int64_t c,
                               const std::vector<double>& coef, double* row) {
    const std::int64_t ns = static_cast<std::int64_t>(o.species.size());
    const std::int64_t nr = std::int64_t{o.max_radial} + 1;
    double* block = row + c * ns * nr;
    for (std::int64_t v = 0; v < ns; ++v) {
        for (std::int64_t n = 0; n < nr; ++n) {
            block[v * nr + n] = coef[featomic_coefficient_index(o, v, n, 0, 0)];
        }
    }
}

void write_featomic_power_row(const FeatomicOptions& o, std::int64_t c,
                              const std::vector<double>& coef, const std::vector<double>& parity,
                              double* row) {
    const std::int64_t ns = static_cast<std::int64_t>(o.species.size());
    const std::int64_t nr = std::int64_t{o.max_radial} + 1;
    const std::int64_t la = std::int64_t{o.max_angular} + 1;
    // From here `out` only moves forward, one value at a time, so the nesting of the loops is the
    // column order. With ns = 2, la = 5, nr = 7, block c = 1 starts at column 735.
    double* out = row + c * (ns * (ns + 1) / 2) * la * nr * nr;
    for (std::int64_t a = 0; a < ns; ++a) {
        for (std::int64_t b = a; b < ns; ++b) {
            // Pair (b, a) would repeat the values of (a, b) with n and n' swapped, so it is left
            // out; the factor sqrt(2) keeps its share in the dot product of two rows, since its
            // square is 2.
            const double f = a == b ? 1.0 : kSqrt2;
            for (std::int64_t l = 0; l < la; ++l) {
                const double scale = f * parity[l];
                for (std::int64_t n = 0; n < nr; ++n) {
                    // Points at m = 0 and is indexed from -l to l below, which needs the orders of
                    // one (species, n, l) to be adjacent and ascending in `coef`.
                    const double* ca = &coef[featomic_coefficient_index(o, a, n, l, 0)];
                    for (std::int64_t n2 = 0; n2 < nr; ++n2) {
                        const double* cb = &coef[featomic_coefficient_index(o, b, n2, l, 0)];
                        double sum = 0.0;
                        for (std::int64_t m = -l; m <= l; ++m) {
                            sum += ca[m] * cb[m];
                        }
                        *out++ = scale * sum;
                    }
                }
            }
        }
    }
}

}  // namespace velnor
