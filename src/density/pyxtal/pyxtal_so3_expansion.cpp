/*
 * Turns the neighbours of one centre atom into its SO3 power spectrum row. The workspace is
 * prepared once for a set of options and a matching basis, then reused for one atom after another.
 * For each accepted neighbour the harmonics and the radial sums are computed into scratch and
 * their product is added to the coefficients, which are the only values carried from neighbour to
 * neighbour. When the neighbours are done, the coefficients are contracted over m into the row.
 * The workspace is written throughout, so concurrent calls need one each.
 */
#include "density/pyxtal/pyxtal_so3_expansion.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/checked_size.hpp"
#include "core/neighbor_row.hpp"
#include "density/pyxtal/pyxtal_bessel.hpp"
#include "density/pyxtal/pyxtal_spherical_harmonics.hpp"

namespace velnor {

namespace {

constexpr double kSqrtEightPiSquared = 8.885765876316732;  // sqrt(8 pi^2)

// For non-negative values only: a negative n would wrap to a huge index.
std::size_t size(std::int64_t n) { return static_cast<std::size_t>(n); }

// R[n][l] = sum_p T[n][p] B[p][l], p in order; the l lanes run side by side.
void radial_sums(const PyxtalSo3Basis& basis, const std::vector<double>& table,
                 PyxtalSo3Workspace& w, std::size_t lanes, std::size_t points) {
    // The sums accumulate in place, so the previous neighbour's values must go first.
    std::fill(w.radial.begin(), w.radial.end(), 0.0);
    for (std::int32_t n = 0; n < basis.n_max; ++n) {
        const double* t = table.data() + size(n) * points;
        double* radial = w.radial.data() + size(n) * lanes;
        for (std::size_t p = 0; p < points; ++p) {
            const double* b = w.bessel.data() + p * lanes;
            const double tp = t[p];
            for (std::size_t l = 0; l < lanes; ++l) {
                radial[l] = std::fma(tp, b[l], radial[l]);
            }
        }
    }
}

// e R[n][l] when 2 alpha r r_p reaches the range where i_l overflows (a
// large alpha cutoff^2): exp(-alpha r^2) exp(-alpha r_p^2) i_l(z) is then
// formed as exp(-alpha (r - r_p)^2) (e^-z i_l(z)), since z = 2 alpha r r_p,
// which is finite where the written product would be inf * 0 = NaN. The
// points below the threshold keep the written form, scaled by e.
void add_large_argument_sums(const PyxtalOptions& o, const PyxtalSo3Basis& basis,
                             PyxtalSo3Workspace& w, double r, double e_without_gaussian,
                             std::size_t lanes, std::size_t points) {
    // Used for the points below the threshold, whose table entry already holds exp(-alpha r_p^2).
    // The neighbour's factor e is applied inside these sums, so the caller must not scale w.radial
    // again.
    const double e = e_without_gaussian * std::exp(r * (r * (-o.alpha)));
    const double scale = (2.0 * o.alpha) * r;
    std::fill(w.radial.begin(), w.radial.end(), 0.0);
    for (std::size_t p = 0; p < points; ++p) {
        double* b = w.bessel.data() + p * lanes;
        const double z = scale * basis.radii[p];
        const bool large = z >= kScaledBesselArgument;
        double factor = e;
        if (large) {
            scaled_modified_spherical_bessel_i(z, o.l_max, b);
            const double gap = r - basis.radii[p];
            factor = e_without_gaussian * std::exp(-o.alpha * (gap * gap));
        } else {
            modified_spherical_bessel_i(z, o.l_max, w.lgamma_half.data(), b);
        }
        // A large point already has exp(-alpha r_p^2) inside its factor through the squared gap;
        // reading basis.table there would apply that Gaussian twice.
        const std::vector<double>& table = large ? basis.table_without_gaussian : basis.table;
        for (std::int32_t n = 0; n < basis.n_max; ++n) {
            const double tp = table[size(n) * points + p] * factor;
            double* radial = w.radial.data() + size(n) * lanes;
            for (std::size_t l = 0; l < lanes; ++l) {
                radial[l] = std::fma(tp, b[l], radial[l]);
            }
        }
    }
}

// c[n][l][m] += q_l e R[n][l] Y_lm for one neighbour.
void add_neighbor(const PyxtalOptions& o, const PyxtalSo3Basis& basis, PyxtalSo3Workspace& w,
                  const double* d, double r, double weight) {
    const std::int32_t l_max = o.l_max;
    const auto lanes = static_cast<std::size_t>(l_max) + 1;
    const auto slots = 2 * static_cast<std::size_t>(l_max) + 1;
    const auto points = static_cast<std::size_t>(basis.points);
    // Degree l occupies 2l + 1 consecutive entries from index l^2, so l = 2 is read from entries 4
    // to 8. The Legendre array is scratch for this call.
    complex_spherical_harmonics(d[0], d[1], d[2], l_max, w.harmonics.data(), w.legendre.data());
    const double scale = (2.0 * o.alpha) * r;
    // Cosine cutoff: 1 at r = 0, 0.5 at half the cutoff and 0 at the cutoff, so a neighbour leaves
    // the sum without a jump.
    const double smooth = (std::cos((r * std::numbers::pi) / o.cutoff) + 1.0) * 0.5;
    // radii[0] is the largest quadrature radius: below the threshold every
    // i_l is finite and the product is formed as written.
    if (scale * basis.radii[0] < kScaledBesselArgument) {
        for (std::size_t p = 0; p < points; ++p) {
            modified_spherical_bessel_i(scale * basis.radii[p], l_max, w.lgamma_half.data(),
                                        w.bessel.data() + p * lanes);
        }
        const double e =
            smooth * (std::exp(r * (r * (-o.alpha))) * ((weight * 4.0) * std::numbers::pi));
        radial_sums(basis, basis.table, w, lanes, points);
        // After this loop w.radial holds e R[n][l], the same quantity that the other branch leaves
        // there.
        for (double& v : w.radial) {
            v = e * v;
        }
    } else {
        add_large_argument_sums(o, basis, w, r, smooth * ((weight * 4.0) * std::numbers::pi), lanes,
                                points);
    }
    for (std::int32_t n = 0; n < basis.n_max; ++n) {
        for (std::int32_t l = 0; l <= l_max; ++l) {
            // Each product in write_row joins two coefficients of equal l, so the row carries q^2
            // = sqrt(8 pi^2 / (2l + 1)): about 8.886 for l = 0 and 5.130 for l = 1.
            const double q = std::sqrt(kSqrtEightPiSquared / std::sqrt(2.0 * l + 1.0));
            const double f = q * w.radial[size(n) * lanes + size(l)];
            // Every (n, l) block is 2 l_max + 1 wide, but only its first 2l + 1 entries are used.
            // With l_max = 3, the block of n = 1, l = 2 starts at (4 + 2) * 7 = 42 and fills 42 to
            // 46.
            std::complex<double>* c = w.coefficients.data() + (size(n) * lanes + size(l)) * slots;
            const std::complex<double>* y = w.harmonics.data() + size(l) * size(l);
            for (std::size_t k = 0; k < 2 * size(l) + 1; ++k) {
                c[k] = {c[k].real() + f * y[k].real(), c[k].imag() + f * y[k].imag()};
            }
        }
    }
}

// The real part of the product is symmetric in n and n2, so pairs with n2 > n would repeat columns
// and are left out. With l_max = 3, the pair (0, 0) fills columns 0 to 3 and (1, 0) fills 4 to 7.
// The running column must end at pyxtal_so3_feature_count, as row has that width.
void write_row(const PyxtalOptions& o, const PyxtalSo3Workspace& w, double* row) {
    const auto lanes = static_cast<std::size_t>(o.l_max) + 1;
    const auto slots = 2 * static_cast<std::size_t>(o.l_max) + 1;
    std::size_t column = 0;
    for (std::int32_t n = 0; n < o.n_max; ++n) {
        for (std::int32_t n2 = 0; n2 <= n; ++n2) {
            for (std::size_t l = 0; l < lanes; ++l) {
                const std::complex<double>* a =
                    w.coefficients.data() + (size(n) * lanes + l) * slots;
                const std::complex<double>* b =
                    w.coefficients.data() + (size(n2) * lanes + l) * slots;
                double sum = 0.0;
                for (std::size_t k = 0; k < 2 * l + 1; ++k) {
                    sum += a[k].real() * b[k].real() + a[k].imag() * b[k].imag();
                }
                row[column++] = sum;
            }
        }
    }
}

}  // namespace

std::int64_t pyxtal_so3_feature_count(std::int32_t n_max, std::int32_t l_max) {
    // n_max (n_max + 1) is a product of neighbours: even and never negative.
    const std::int64_t n = n_max;
    const std::int64_t pairs = (n * (n + 1)) / 2;
    const std::int64_t degrees = std::int64_t{l_max} + 1;
    // The sign is taken out so that the product is formed from non-negative factors and then
    // restored: n_max = 3 and l_max = -3 give -(6 * 2) = -12, while l_max = -1 gives 0.
    if (degrees < 0) {
        return -checked_mul(pairs, -degrees, "PyXtal SO3 row");
    }
    return checked_mul(pairs, degrees, "PyXtal SO3 row");
}

void prepare_pyxtal_so3_workspace(PyxtalSo3Workspace& w, const PyxtalOptions& o,
                                  const PyxtalSo3Basis& basis) {
    const std::int64_t lanes = std::int64_t{o.l_max} + 1;
    const std::int64_t harmonics = checked_mul(lanes, lanes, "PyXtal SO3 harmonics");
    const std::int64_t bessel = checked_mul(basis.points, lanes, "PyXtal SO3 Bessel table");
    const std::int64_t coefficients =
        checked_mul(checked_mul(o.n_max, lanes, "PyXtal SO3 coefficients"), 2 * lanes - 1,
                    "PyXtal SO3 coefficients");
    // Three doubles per harmonic: two for the complex value and one for the Legendre entry. All
    // sizes are judged before the first assign, so a refusal here leaves the workspace as it was.
    check_memory_budget(checked_mul(harmonics, 3, "PyXtal SO3 harmonics"), sizeof(double),
                        "PyXtal SO3 harmonics");
    check_memory_budget(bessel, sizeof(double), "PyXtal SO3 Bessel table");
    check_memory_budget(coefficients, sizeof(std::complex<double>), "PyXtal SO3 coefficients");
    w.harmonics.assign(size(harmonics), {});
    w.legendre.assign(size(harmonics), 0.0);
    w.bessel.assign(size(bessel), 0.0);
    w.lgamma_half.assign(size(lanes), 0.0);
    // Must follow the assign above, which zeroes the table; the unscaled Bessel series reads it
    // for each quadrature point.
    bessel_series_lgamma(o.l_max, w.lgamma_half.data());
    // Needs no budget check of its own, being no larger than the coefficient count checked above.
    w.radial.assign(size(std::int64_t{o.n_max} * lanes), 0.0);
    w.coefficients.assign(size(coefficients), {});
}

void pyxtal_so3_atom_row(const StructureBatch& batch, const NeighborGraph& graph,
                         const PyxtalOptions& o, const PyxtalSo3Basis& basis, PyxtalSo3Workspace& w,
                         std::int64_t i, double* row) {
    // Clears the previous atom's sums. An atom without neighbours inside the cutoff therefore gets
    // a row of zeros.
    std::fill(w.coefficients.begin(), w.coefficients.end(), std::complex<double>{});
    const std::int32_t z_centre = batch.numbers[i];
    for (const NeighborEntry entry : NeighborRow(graph, i, kSkipZeroDistance)) {
        const double r = entry.distance();
        // A neighbour exactly at the cutoff is skipped, and so is a NaN distance, which r >=
        // o.cutoff would let through.
        if (!(r < o.cutoff)) {
            continue;
        }
        const std::int32_t z = batch.numbers[entry.atom];
        // With weight_on and a centre of Z = 8, a neighbour of Z = 1 weighs -1 and one of Z = 8
        // weighs +8.
        const double weight =
            (o.weight_on && z != z_centre) ? -static_cast<double>(z) : static_cast<double>(z);
        add_neighbor(o, basis, w, entry.vector, r, weight);
    }
    write_row(o, w, row);
}

}  // namespace velnor
