/*
 * Maps a neighbour vector to a unit pair (a, b) of complex numbers and builds u_j from u_{j-1},
 * starting at u_0 = 1. Each j has two steps, recursion for the upper rows and mirroring for the
 * rest, and both must finish before the next j.
 */
#include "density/pyxtal/pyxtal_wigner_u.hpp"

#include <cmath>
#include <numbers>

namespace velnor {

namespace {

using Complex = std::complex<double>;

// Plain double product (ar br - ai bi, ar bi + ai br), no special-value
// handling, so every component is rounded exactly as written.
Complex times(Complex a, Complex b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

Complex scaled_conj(double s, Complex a) { return {s * a.real(), s * (-a.imag())}; }

}  // namespace

void so4_u_matrices(double x, double y, double z, double rc, double rmin0, double rfac0,
                    std::int32_t twoj, Complex* u) {
    const double d = std::sqrt(std::fma(z, z, std::fma(x, x, y * y)));
    // The angle is 0 at d = rmin0 and rfac0 pi at d = rc.
    const double theta0 = ((rfac0 * std::numbers::pi) * (d - rmin0)) / (rc - rmin0);
    const double st = std::sin(theta0);
    const double ct = std::cos(theta0);
    const double zp = (z * st) / d;
    const double xp = x * (st / d);
    const double yp = y * (st / d);
    // |a|^2 + |b|^2 = ct^2 + st^2 = 1 up to rounding, as (x, y, z) / d has unit length.
    const Complex a{ct, -zp};
    const Complex b{yp, -xp};
    u[0] = 1.0;
    for (std::int32_t j = 1; j <= twoj; ++j) {
        const Complex* prev = u + u_block_offset(j - 1);
        Complex* cur = u + u_block_offset(j);
        const std::int64_t width = j + 1;
        const std::int64_t prev_width = j;
        // For even j the row mb = j/2 reads a row of u_{j-1} that only the mirror step fills: j =
        // 2, mb = 1 reads row 1 of u_1.
        for (std::int32_t mb = 0; 2 * mb <= j; ++mb) {
            // Only column 0 needs clearing, because each pass adds to column ma and assigns column
            // ma + 1.
            cur[mb * width] = 0.0;
            for (std::int32_t ma = 0; ma < j; ++ma) {
                const Complex p = prev[mb * prev_width + ma];
                const double denom = static_cast<double>(j - mb);
                const Complex up = times(scaled_conj(std::sqrt((j - ma) / denom), a), p);
                Complex& target = cur[mb * width + ma];
                target = {target.real() + up.real(), target.imag() + up.imag()};
                cur[mb * width + ma + 1] = times(scaled_conj(-std::sqrt((ma + 1) / denom), b), p);
            }
        }
        for (std::int32_t mb = 0; 2 * mb <= j; ++mb) {
            for (std::int32_t ma = 0; ma <= j; ++ma) {
                const Complex v = cur[mb * width + ma];
                // The middle row of an even j mirrors onto itself: for j = 2, column 0 sets column
                // 2, which later writes the same value back.
                Complex& mirror = cur[(j - mb) * width + (j - ma)];
                mirror = ((ma + mb) % 2 == 0) ? Complex{v.real(), -v.imag()}
                                              : Complex{-v.real(), v.imag()};
            }
        }
    }
}

}  // namespace velnor
