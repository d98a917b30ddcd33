/*
 * Checks SOAP options, derives the sizes of a calculation from them and runs it over a batch. A
 * compute call resolves its control handle, takes the calculator's lock, validates batch, species
 * and options, and only then computes sizes and shared tables. A single structure is processed
 * directly into the output, while longer batches go structure by structure through views, each
 * writing at its own row offset. Both routes end in the same structure routine and read the same
 * tables.
 */
#include "density/soap/soap_calculator.hpp"

#include <cmath>
#include <optional>

#include "core/checked_size.hpp"
#include "core/errors.hpp"
#include "core/finite.hpp"
#include "core/neighbor_graph.hpp"
#include "core/structure_loop.hpp"
#include "density/soap/soap_precomputed.hpp"
#include "density/soap/soap_structure.hpp"

namespace velnor {

namespace {

// Start, loop and closed check all take their settings from this one constant, so they cannot
// disagree.
constexpr CalculatorContract kSoapContract{ClosedCheck::under_lock, kDeferredAtomProtocol};

/// Neighbour search margin sqrt(2 ln 1000): a Gaussian of width sigma has
/// fallen to 1/1000 of its peak at this many widths.
constexpr double kSearchMargin = 3.7169221888498383;

constexpr CheckedCount kCount("SOAP feature count is too large");

bool all_finite(const std::vector<double>& values) {
    for (const double v : values) {
        if (!is_finite(v)) {
            return false;
        }
    }
    return true;
}

// A NaN fails the first test; negative zero passes.
bool finite_not_negative(double v) { return is_finite(v) && !(v < 0.0); }

/// Gaussian-type radial basis: the exponent a must be finite, every alpha above -a, the
/// resulting tables finite (a^l and (a + alpha) can overflow for tiny sigma),
/// and no primitive may overflow inside the search cutoff (an alpha close to
/// -a makes exp(-a alpha/(a + alpha) r^2) grow without bound).
bool gto_tables_finite(const SoapOptions& o, double cutoff) {
    // The steps build on each other: the tables are made only once a is finite and each a + alpha
    // is positive, and the overflow test reads only finite table entries.
    const double a = soap_gaussian_exponent(o.sigma);
    if (!is_finite(a)) {
        return false;
    }
    for (const double alpha : o.alphas) {
        // Written as a negated comparison so that a NaN alpha is refused too.
        if (!(alpha > -a)) {
            return false;
        }
    }
    std::vector<double> coefficients, exponents;
    build_soap_gto_tables(o, coefficients, exponents);
    if (!all_finite(coefficients) || !all_finite(exponents)) {
        return false;
    }
    const double r2 = cutoff * cutoff;
    for (std::size_t t = 0; t < exponents.size(); ++t) {
        // Only a negative exponent makes the primitive grow with r, and it is then largest at the
        // cutoff, so testing that one radius covers the smaller ones.
        if (exponents[t] < 0.0 && !is_finite(coefficients[t] * std::exp(-exponents[t] * r2))) {
            return false;
        }
    }
    return true;
}

}  // namespace

// With S = 2, n = 3, L = 4 there are 5 degrees and g = 6 channels: full gives 21 * 5 = 105,
// species summed 6 * 5 = 30, against the sum 18 * 5 = 90 and same species 12 * 5 = 60. The
// halvings are exact because each product contains k (k + 1) for some k.
std::int64_t soap_feature_count(std::int64_t S, std::int64_t n, std::int64_t L,
                                std::int32_t compression) {
    const std::int64_t degrees = kCount.add(L, 1);
    const std::int64_t g = kCount.mul(S, n);
    switch (compression) {
        case kSoapCompressionSpeciesSummed:
            return kCount.mul(kCount.mul(n, kCount.add(n, 1)) / 2, degrees);
        case kSoapCompressionAgainstSum:
            return kCount.mul(kCount.mul(g, n), degrees);
        case kSoapCompressionSameSpecies:
            return kCount.mul(kCount.mul(g, kCount.add(n, 1)) / 2, degrees);
        default:  // kSoapCompressionFull, and any unchecked code
            return kCount.mul(kCount.mul(g, kCount.add(g, 1)) / 2, degrees);
    }
}

std::int64_t SoapCalculator::feature_count() const {
    return soap_feature_count(static_cast<std::int64_t>(options_.species.size()), options_.n_max,
                              options_.l_max, options_.compression);
}

// Reports 0 for options the check refuses with invalid_argument; other exceptions pass through to
// the caller.
std::int64_t SoapCalculator::output_width() const {
    try {
        check_soap_options(options_);
    } catch (const std::invalid_argument&) {
        return 0;
    }
    return feature_count();
}

// The order matters: scalar ranges come first, then list lengths, then list contents, and last the
// Gaussian tables, whose construction relies on the earlier checks.
void check_soap_options(const SoapOptions& o) {
    const std::int64_t n = o.n_max;
    const std::int64_t L = o.l_max;
    // The bound on L also keeps (l_max + 1)^2 at 441 or less.
    if (!is_finite(o.r_cut) || !is_finite(o.sigma) || !(o.r_cut > 0.0) || !(o.sigma > 0.0) ||
        n < 1 || L < 0 || L > 20 || o.num_threads < 0 || o.radial_basis < kSoapRadialGto ||
        o.radial_basis > kSoapRadialGrid || o.compression < kSoapCompressionFull ||
        o.compression > kSoapCompressionSameSpecies ||
        o.species_weights.size() != o.species.size()) {
        throw_invalid("invalid SOAP parameters");
    }
    // Sizes in 64-bit arithmetic (n L fits; n n (L+1) is checked and an overflow
    // can never match a list length).
    const auto count_is = [](const std::vector<double>& list, std::int64_t a, std::int64_t b,
                             std::int64_t c) {
        const std::optional<std::int64_t> ab = mul_if_fits(a, b);
        const std::optional<std::int64_t> abc = ab ? mul_if_fits(*ab, c) : std::nullopt;
        // An overflowed product is an empty optional, which makes the result false.
        return abc && static_cast<std::int64_t>(list.size()) == *abc;
    };
    // The grid needs n rows of G values; the Gaussian basis needs n (L + 1) alphas and n n (L + 1)
    // betas, so n = 8, L = 6 means 56 and 448.
    if (o.radial_basis == kSoapRadialGrid) {
        const auto G = static_cast<std::int64_t>(o.radial_grid.size());
        if (G < 2 || o.radial_weights.size() != o.radial_grid.size() ||
            !count_is(o.radial_values, n, G, 1)) {
            throw_invalid("invalid SOAP polynomial radial basis size");
        }
    } else if (!count_is(o.alphas, n, L + 1, 1) || !count_is(o.betas, n, n, L + 1)) {
        throw_invalid("invalid SOAP radial basis size");
    }
    // This and the list checks below run for either basis, so a list the chosen basis does not use
    // must still hold valid values.
    if (!all_finite(o.alphas) || !all_finite(o.betas)) {
        throw_invalid("SOAP radial basis must be finite");
    }
    for (const double rg : o.radial_grid) {
        if (!is_finite(rg) || rg < 0.0 || rg > o.r_cut) {
            throw_invalid("SOAP polynomial radial grid must be finite and in range");
        }
    }
    for (const double wg : o.radial_weights) {
        if (!is_positive_finite(wg)) {
            throw_invalid("SOAP polynomial radial weights must be positive and finite");
        }
    }
    if (!all_finite(o.radial_values)) {
        throw_invalid("SOAP polynomial radial basis must be finite");
    }
    if (!all_finite(o.species_weights)) {
        throw_invalid("SOAP species weights must be finite");
    }
    // The function's parameters are checked only when a function is set; w0 has its own flag and
    // its own check.
    if (o.weighting_has_function &&
        (o.weighting_function < kSoapWeightingPolynomial ||
         o.weighting_function > kSoapWeightingExponential || !is_positive_finite(o.weighting_r0) ||
         !finite_not_negative(o.weighting_c) || !finite_not_negative(o.weighting_d) ||
         !finite_not_negative(o.weighting_m))) {
        throw_invalid("invalid SOAP weighting parameters");
    }
    if (o.weighting_has_w0 && !finite_not_negative(o.weighting_w0)) {
        throw_invalid("invalid SOAP w0 weighting");
    }
    // The power weighting c/(d + x^m) divides by zero at the centre (x = 0)
    // when d = 0 and m > 0, unless the centre takes w0 instead.
    if (o.weighting_has_function && o.weighting_function == kSoapWeightingPower &&
        o.weighting_d == 0.0 && o.weighting_m > 0.0 && !o.weighting_has_w0) {
        throw_invalid("invalid SOAP parameters");
    }
    // Uses the search cutoff, not r_cut, because neighbours are found out to that larger radius.
    if (o.radial_basis == kSoapRadialGto && !gto_tables_finite(o, soap_search_cutoff(o))) {
        throw_invalid("invalid SOAP parameters");
    }
}

// For r_cut = 5 and sigma = 0.5 the search reaches about 6.858.
double soap_search_cutoff(const SoapOptions& o) { return o.r_cut + kSearchMargin * o.sigma; }

// Expects options that passed the check. The coefficient count is multiplied with overflow checks
// and held against the memory budget here, before the shared tables are built.
SoapSizes soap_sizes(const SoapOptions& o, std::int64_t feature_count) {
    SoapSizes z;
    z.species = static_cast<std::int64_t>(o.species.size());
    z.n = o.n_max;
    z.l_max = o.l_max;
    z.harmonic_size = static_cast<std::int64_t>(o.l_max + 1) * (o.l_max + 1);
    // Summing over species leaves one block of coefficients; the other modes keep one per species.
    z.blocks = o.compression == kSoapCompressionSpeciesSummed ? 1 : z.species;
    z.grid =
        o.radial_basis == kSoapRadialGrid ? static_cast<std::int64_t>(o.radial_grid.size()) : 0;
    z.feature_count = feature_count;
    z.coefficient_count = checked_mul(checked_mul(z.n, z.blocks, "SOAP coefficient count"),
                                      z.harmonic_size, "SOAP coefficient count");
    check_memory_budget(z.coefficient_count, sizeof(double), "SOAP coefficients");
    z.species_sum = o.compression == kSoapCompressionAgainstSum;
    z.grid_accumulator = o.radial_basis == kSoapRadialGrid;
    // Spectra are averaged per atom only when the inner average is off, so inner wins if both
    // flags are set.
    z.atom_spectrum = o.outer_average && !o.inner_average;
    return z;
}

namespace {

// A batch of one structure, searched with the options' fill mode.
void compute_whole_batch(const SoapCalculator& calc, const StructureBatch& batch, double* output,
                         const ControlHandle& control, const SoapPrecomputed& pre,
                         const SoapSizes& sizes, double cutoff, CancelLatch& latch) {
    // The search is checked for the batch before the task is built, and the output pointer needs
    // no offset because this structure's rows start at 0.
    check_batch_neighbor_search(batch, control.get(), cutoff);
    const SoapStructureTask task{
        .batch = &batch,
        .structure = 0,
        .search = {.fill = neighbor_fill_for_threads(calc.options().num_threads)},
        .cutoff = cutoff,
        .control = control.get(),
        .output = output,
        .single_structure = true};
    compute_soap_structure(task, calc.options(), pre, sizes, latch);
}

// Structure s of a longer batch, on its own view.
void compute_one_structure(const SoapCalculator& calc, const StructureBatch& batch,
                           const StructureBatch& view, std::int64_t s, double* output,
                           const ControlHandle& control, const SoapPrecomputed& pre,
                           const SoapSizes& sizes, double cutoff, CancelLatch& latch) {
    const bool averaged = calc.options().inner_average || calc.options().outer_average;
    const std::int64_t F = sizes.feature_count;
    check_batch_neighbor_search(view, control.get(), cutoff);
    // Averaging gives one row per structure, otherwise one per atom. With offsets 0, 3, 8,
    // structure 1 starts at row 1 when averaged and at row 3 when not.
    const std::int64_t row = averaged ? s : batch.offsets[s];
    // Both fills give the same rows; one pass into growing arrays avoids the
    // counting pass for a structure's small blocks.
    const SoapStructureTask task{.batch = &view,
                                 .structure = 0,
                                 .search = {.fill = NeighborFill::one_pass},
                                 .cutoff = cutoff,
                                 .control = control.get(),
                                 .output = output + row * F,
                                 .single_structure = false};
    compute_soap_structure(task, calc.options(), pre, sizes, latch);
}

// compute_soap once the calculator's mutex is held.
void compute_soap_locked(const SoapCalculator& calc, const StructureBatch& batch, double* output,
                         const ControlHandle& control) {
    const SoapOptions& o = calc.options();
    // Refused input throws before start_call touches the control and before output is written.
    validate_structure_batch(batch);
    validate_batch_species(batch, o.species);
    check_soap_options(o);
    const SoapSizes sizes = soap_sizes(o, calc.feature_count());
    start_call<kSoapContract.protocol>(*control, batch.n_structures);
    // Built once per call and passed by const reference to each structure.
    const SoapPrecomputed pre = build_soap_precomputed(o);
    const double cutoff = soap_search_cutoff(o);
    // The first callback handles the batch as a whole, the second gets a view of one structure and
    // its index s, which it needs to find the output rows.
    run_one_structure_or_loop<kSoapContract.protocol>(
        batch, *control,
        [&](CancelLatch& latch) {
            compute_whole_batch(calc, batch, output, control, pre, sizes, cutoff, latch);
        },
        [&](const StructureBatch& view, std::int64_t s, CancelLatch& latch) {
            compute_one_structure(calc, batch, view, s, output, control, pre, sizes, cutoff, latch);
        });
}

}  // namespace

void compute_soap(const SoapCalculator& calc, const StructureBatch& batch, double* output,
                  const ControlHandle& control_in) {
    // Resolved before locking, since the locked code dereferences the handle.
    const ControlHandle control = control_or_private(control_in);
    // The lock covers validation as well as computation, so calls on one calculator run one after
    // another.
    calc.run_locked(kSoapContract.closed_check, "SOAP calculator is closed",
                    [&] { compute_soap_locked(calc, batch, output, control); });
}

}  // namespace velnor
