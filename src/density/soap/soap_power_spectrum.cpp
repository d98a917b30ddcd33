/*
 * Turns one set of expansion coefficients into a feature row by multiplying pairs of radial
 * channels and summing over the orders of each degree. soap_power_spectrum compares the expected
 * length with the layout's count, chooses which species blocks to pair, and passes them to
 * write_pairs, which returns the advanced output pointer so that the next pair continues where the
 * last one ended.
 */
#include "density/soap/soap_power_spectrum.hpp"

#include <vector>

#include "core/errors.hpp"
#include "density/soap/soap_calculator.hpp"

namespace velnor {

namespace {

double dot(const double* u, const double* v, std::int64_t width) {
    double sum = 0.0;
    for (std::int64_t q = 0; q < width; ++q) {
        sum += u[q] * v[q];
    }
    return sum;
}

struct Layout {
    std::int64_t n, H;
    std::int32_t L;
    const double* prefactors;
    const double* channel(const double* c, std::int64_t b, std::int64_t j) const {
        // With n = 2 and H = 4, channel j = 1 of block b = 1 starts at (1 * 2 + 1) * 4 = 12.
        return c + (b * n + j) * H;
    }
};

/// Pairs (j, j') with j' >= j when `triangle`, else all, of channels u and v, for l = 0 ... L.
double* write_pairs(const Layout& y, const double* cu, const double* cv, bool triangle,
                    double* out) {
    // Degree is the outermost loop, so the values of a block pair are grouped by l, then j, then
    // j'. Within a channel, degree l starts at l * l: l = 2 covers offsets 4 to 8.
    for (std::int32_t l = 0; l <= y.L; ++l) {
        const std::int64_t h0 = static_cast<std::int64_t>(l) * l;
        const std::int64_t width = 2 * l + 1;
        const double p = y.prefactors[l];
        for (std::int64_t j = 0; j < y.n; ++j) {
            const double* u = cu + j * y.H + h0;
            for (std::int64_t jp = triangle ? j : 0; jp < y.n; ++jp) {
                *out++ = p * dot(u, cv + jp * y.H + h0, width);
            }
        }
    }
    return out;
}

}  // namespace

void soap_power_spectrum(const SoapSizes& z, const SoapOptions& o, const SoapPrecomputed& pre,
                         const double* c, double* row, double* species_sum) {
    const std::int64_t F = z.feature_count;
    if (soap_feature_count(z.species, z.n, z.l_max, o.compression) != F) {
        throw_runtime("internal SOAP feature layout mismatch");
    }
    const Layout y{z.n, z.harmonic_size, z.l_max, pre.l_prefactors.data()};
    const std::int64_t S = z.species;
    double* out = row;
    switch (o.compression) {
        case kSoapCompressionSpeciesSummed:
            out = write_pairs(y, c, c, true, out);
            break;
        case kSoapCompressionAgainstSum: {
            // Declared outside the branch below because species_sum may point into it until the
            // last write_pairs call.
            std::vector<double> temporary;
            const std::int64_t size = z.n * z.harmonic_size;
            if (species_sum == nullptr) {
                temporary.resize(static_cast<std::size_t>(size));
                species_sum = temporary.data();
            }
            // The workspace's buffer is reused from row to row, so old sums must be cleared before
            // adding.
            std::fill(species_sum, species_sum + size, 0.0);
            for (std::int64_t s = 0; s < S; ++s) {
                const double* cs = c + s * size;
                for (std::int64_t t = 0; t < size; ++t) {
                    species_sum[t] += cs[t];
                }
            }
            for (std::int64_t s = 0; s < S; ++s) {
                out = write_pairs(y, y.channel(c, s, 0), species_sum, false, out);
            }
            break;
        }
        case kSoapCompressionSameSpecies:
            for (std::int64_t s = 0; s < S; ++s) {
                out = write_pairs(y, y.channel(c, s, 0), y.channel(c, s, 0), true, out);
            }
            break;
        default:  // kSoapCompressionFull
            for (std::int64_t s = 0; s < S; ++s) {
                for (std::int64_t sp = s; sp < S; ++sp) {
                    // Within one species (j, j') and (j', j) give the same product, so the
                    // triangle suffices; between two species they are separate features. S = 2, n
                    // = 2, L = 1 writes 6 + 8 + 6 = 20 values.
                    out = write_pairs(y, y.channel(c, s, 0), y.channel(c, sp, 0), sp == s, out);
                }
            }
            break;
    }
    if (out - row != F) {
        throw_runtime("internal SOAP feature layout mismatch");
    }
}

}  // namespace velnor
