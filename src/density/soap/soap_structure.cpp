#include "density/soap/soap_structure.hpp"

#include <memory>
#include <vector>

#include "density/soap/soap_expansion.hpp"
#include "density/soap/soap_power_spectrum.hpp"

namespace velnor {

namespace {

void refresh_caches(const SoapOptions& o, const SoapPrecomputed& pre, bool use_gto_cache,
                    SoapWorkspace& w) {
    if (o.radial_basis == kSoapRadialGrid) {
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

/// Everything one mode of the driver reads.
struct DriverState {
    const SoapStructureTask& task;
    const SoapOptions& options;
    const SoapPrecomputed& pre;
    const SoapSizes& sizes;
    CancelLatch& latch;
    const SoapExpansionContext& context;
    SoapWorkspace& workspace;
    double* species_sum;
};

/// Power spectrum of the structure's mean coefficients.
void inner_average(const DriverState& d) {
    const SoapStructureTask& task = d.task;
    const std::int64_t C = d.sizes.coefficient_count;
    const std::int64_t atoms = task.last - task.first;
    std::vector<double> accumulator(static_cast<std::size_t>(C), 0.0);
    std::vector<double> partial(task.single_structure ? static_cast<std::size_t>(C) : 0, 0.0);
    double* sum = task.single_structure ? partial.data() : accumulator.data();
    if (atoms > 0) {
        for (std::int64_t i = task.first; i < task.last; ++i) {
            if (d.latch.test()) {
                continue;  // the latch throws before the partial sum is used
            }
            expand_soap_density(d.context, i, d.workspace);
            add_into(sum, d.workspace.coefficients.data(), C);
        }
        if (task.single_structure) {
            d.latch.throw_if_seen();
        }
        const double scale = 1.0 / static_cast<double>(atoms);
        for (std::int64_t t = 0; t < C; ++t) {
            accumulator[t] = sum[t] * scale;
        }
    }
    soap_power_spectrum(d.sizes, d.options, d.pre, accumulator.data(), task.output, d.species_sum);
}

/// Mean of the atoms' power spectra (a structure without atoms keeps a zero row).
void outer_average(const DriverState& d) {
    const SoapStructureTask& task = d.task;
    const std::int64_t F = d.sizes.feature_count;
    const std::int64_t atoms = task.last - task.first;
    if (atoms == 0) {
        return;
    }
    double* spectrum = d.workspace.atom_spectrum.data();
    std::vector<double> accumulator(static_cast<std::size_t>(F), 0.0);
    for (std::int64_t i = task.first; i < task.last; ++i) {
        if (d.latch.test()) {
            continue;
        }
        expand_soap_density(d.context, i, d.workspace);
        soap_power_spectrum(d.sizes, d.options, d.pre, d.workspace.coefficients.data(), spectrum,
                            d.species_sum);
        add_into(accumulator.data(), spectrum, F);
    }
    // A batch of one structure divides by N, a larger batch multiplies by 1/N:
    // the two round differently in the last bit, and each path keeps the
    // rounding its rows have always had.
    if (task.single_structure) {
        d.latch.throw_if_seen();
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

/// One row per atom; a cancelled atom's row stays zero.
void per_atom_rows(const DriverState& d) {
    const SoapStructureTask& task = d.task;
    for (std::int64_t i = task.first; i < task.last; ++i) {
        if (d.latch.test()) {
            continue;
        }
        expand_soap_density(d.context, i, d.workspace);
        soap_power_spectrum(d.sizes, d.options, d.pre, d.workspace.coefficients.data(),
                            task.output + (i - task.first) * d.sizes.feature_count, d.species_sum);
    }
}

}  // namespace

void compute_soap_structure(const SoapStructureTask& task, const SoapOptions& o,
                            const SoapPrecomputed& pre, const SoapSizes& sizes,
                            CancelLatch& latch) {
    std::vector<std::int32_t> species;
    atom_species_indices(task.numbers, task.first, task.last, pre.species_index, species);
    SoapWorkspace& thread_workspace = thread_soap_workspace();
    std::unique_ptr<SoapWorkspace> private_workspace;
    if (task.single_structure) {
        private_workspace = std::make_unique<SoapWorkspace>();  // its caches start empty
    }
    SoapWorkspace& w = task.single_structure ? *private_workspace : thread_workspace;
    resize_soap_workspace(sizes, w);

    const bool use_gto_cache = o.compression != kSoapCompressionFull || o.inner_average;
    refresh_caches(o, pre, use_gto_cache, thread_workspace);
    if (private_workspace) {
        refresh_caches(o, pre, use_gto_cache, *private_workspace);
    }

    const SoapExpansionContext context{task.graph, species.data(), task.first,   &o,
                                       &pre,       &sizes,         use_gto_cache};
    const DriverState state{
        task, o, pre, sizes, latch, context, w, sizes.species_sum ? w.species_sum.data() : nullptr};
    if (o.inner_average) {
        inner_average(state);
    } else if (o.outer_average) {
        outer_average(state);
    } else {
        per_atom_rows(state);
    }
    if (task.single_structure) {
        latch.throw_if_seen();
    }
}

}  // namespace velnor
