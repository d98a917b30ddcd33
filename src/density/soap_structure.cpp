/*
 * Turns the atoms [first, last) of one task into SOAP rows. Each atom is expanded into the
 * workspace's coefficients, which the power spectrum then reads, so the two calls have to stay in
 * that order for each atom. Inner averaging takes the mean of the coefficients and makes one
 * spectrum, outer averaging takes the mean of the spectra, and otherwise each atom gets its own
 * row. Cancelled atoms are skipped, and a single_structure task then ends in an exception instead
 * of a normal return.
 */
#include "density/soap_structure.hpp"

#include <memory>
#include <vector>

#include "core/errors.hpp"
#include "density/soap_expansion.hpp"
#include "density/soap_power_spectrum.hpp"

namespace velnor {

namespace {

// The result is relative to task.first: entry 0 belongs to atom task.first. An unknown atomic
// number throws here, before any output is written.
std::vector<std::int32_t> species_indices(const SoapStructureTask& task, const SoapPrecomputed& pre) {
    std::vector<std::int32_t> species(static_cast<std::size_t>(task.last - task.first));
    for (std::int64_t i = task.first; i < task.last; ++i) {
        const auto index = pre.species_index.index_of(task.numbers[i]);
        if (!index) {
            throw_invalid("batch contains an atomic number outside calculator species");
        }
        species[i - task.first] = *index;
    }
    return species;
}

// Keys at most one cache: the grid cache for radial basis 1, otherwise the GTO cache, and that one
// only if the caller says it is in use.
void refresh_caches(const SoapOptions& o, const SoapPrecomputed& pre, bool use_gto_cache, SoapWorkspace& w) {
    if (o.radial_basis == 1) {
        w.grid_cache.use_key(pre.grid_tag, pre.grid_key);
    } else if (use_gto_cache) {
        w.gto_cache.use_key(pre.gto_tag, pre.gto_key);
    }
}

void add_into(double* sum, const double* values, std::int64_t count) {
    for (std::int64_t t = 0; t < count; ++t) {
        sum[t] += values[t];
    }
}

}  // namespace

void compute_soap_structure(const SoapStructureTask& task, const SoapOptions& o, const SoapPrecomputed& pre,
                            const SoapSizes& sizes, const ComputeControl& control) {
    const std::vector<std::int32_t> species = species_indices(task, pre);
    SoapWorkspace& thread_workspace = thread_soap_workspace();
    // Declared at function scope because w may refer to it until the last spectrum is written.
    std::unique_ptr<SoapWorkspace> private_workspace;
    if (task.single_structure) {
        private_workspace = std::make_unique<SoapWorkspace>();
    }
    SoapWorkspace& w = task.single_structure ? *private_workspace : thread_workspace;
    resize_soap_workspace(sizes, w);

    const bool use_gto_cache = o.compression != 0 || o.inner_average;
    // The thread's workspace is re-keyed even when the work runs in the private one; the private
    // one then needs its own call.
    refresh_caches(o, pre, use_gto_cache, thread_workspace);
    if (private_workspace) {
        refresh_caches(o, pre, use_gto_cache, *private_workspace);
    }

    // The context holds pointers to locals and parameters of this call, so it must not outlive the
    // call.
    const SoapExpansionContext ctx{task.graph, species.data(), task.first, &o, &pre, &sizes, use_gto_cache};
    const std::int64_t atoms = task.last - task.first;
    const std::int64_t F = sizes.feature_count;
    const std::int64_t C = sizes.coefficient_count;
    double* species_sum = sizes.species_sum ? w.species_sum.data() : nullptr;

    // Inner averaging is tested first, so it wins if both averaging flags are set.
    if (o.inner_average) {
        std::vector<double> accumulator(static_cast<std::size_t>(C), 0.0);
        std::vector<double> partial(task.single_structure ? static_cast<std::size_t>(C) : 0, 0.0);
        // For a batch task sum is accumulator itself and is scaled in place below; a single
        // structure sums into partial and leaves accumulator at zero until the cancel test has
        // passed.
        double* sum = task.single_structure ? partial.data() : accumulator.data();
        if (atoms > 0) {
            for (std::int64_t i = task.first; i < task.last; ++i) {
                if (control.cancelled()) {
                    continue;
                }
                expand_soap_density(ctx, i, w);
                add_into(sum, w.coefficients.data(), C);
            }
            if (task.single_structure) {
                throw_if_cancelled(&control);
            }
            const double scale = 1.0 / static_cast<double>(atoms);
            for (std::int64_t t = 0; t < C; ++t) {
                accumulator[t] = sum[t] * scale;
            }
        }
        // Runs for an empty range too, with all-zero coefficients. The outer average instead
        // leaves the output untouched when there are no atoms.
        soap_power_spectrum(sizes, o, pre, accumulator.data(), task.output, species_sum);
    } else if (o.outer_average) {
        if (atoms > 0) {
            std::vector<double> accumulator(static_cast<std::size_t>(F), 0.0);
            for (std::int64_t i = task.first; i < task.last; ++i) {
                if (control.cancelled()) {
                    continue;
                }
                expand_soap_density(ctx, i, w);
                soap_power_spectrum(sizes, o, pre, w.coefficients.data(), w.atom_spectrum.data(), species_sum);
                add_into(accumulator.data(), w.atom_spectrum.data(), F);
            }
            if (task.single_structure) {
                throw_if_cancelled(&control);
                // Divides, where the batch branch multiplies by a reciprocal. The two can differ
                // in the last bit, so merging them could change results.
                const auto divisor = static_cast<double>(atoms);
                for (std::int64_t t = 0; t < F; ++t) {
                    task.output[t] = accumulator[t] / divisor;
                }
            } else {
                const double scale = 1.0 / static_cast<double>(atoms);
                for (std::int64_t t = 0; t < F; ++t) {
                    task.output[t] = accumulator[t] * scale;
                }
            }
        }
    } else {
        for (std::int64_t i = task.first; i < task.last; ++i) {
            if (control.cancelled()) {
                continue;
            }
            expand_soap_density(ctx, i, w);
            // Rows are counted from task.first: with first = 10 and F = 4, atom 12 fills output[8]
            // to output[11].
            soap_power_spectrum(sizes, o, pre, w.coefficients.data(), task.output + (i - task.first) * F,
                                species_sum);
        }
    }
    if (task.single_structure) {
        // Catches a cancel in the per-atom branch, and one that arrives after the averaging
        // branches made their own test.
        throw_if_cancelled(&control);
    }
}

}  // namespace velnor
