#include "density/soap/soap_structure.hpp"

#include <vector>

#include "core/structure_loop.hpp"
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
    const SoapExpansionContext& context;  ///< its graph is set per block
    SoapWorkspace& workspace;
    double* species_sum;
    std::int64_t first;  ///< view index of the structure's first atom
    std::int64_t atoms;
};

/// atom(context, i) for every atom i of the structure in order, with the
/// context's graph on the block that holds i's row; a test of the call's latch
/// before each atom, and no block built once it has seen the flag.
template <class Atom>
void for_each_structure_atom(const DriverState& d, Atom&& atom) {
    const SoapStructureTask& task = d.task;
    for_each_neighbor_block(
        *task.batch, task.structure, task.control, task.search, task.cutoff, &d.latch,
        [&](const NeighborGraph& rows, std::int64_t begin, std::int64_t end) {
            SoapExpansionContext context = d.context;
            context.graph = &rows;
            for_each_atom(begin, end, d.latch, [&](std::int64_t i) { atom(context, i); });
        },
        task.block_entries);
}

/// Power spectrum of the structure's mean coefficients.
void inner_average(const DriverState& d) {
    const std::int64_t C = d.sizes.coefficient_count;
    std::vector<double>& sum = d.workspace.structure_sum;
    sum.assign(static_cast<std::size_t>(C), 0.0);
    if (d.atoms > 0) {
        for_each_structure_atom(d, [&](const SoapExpansionContext& context, std::int64_t i) {
            expand_soap_density(context, i, d.workspace);
            add_into(sum.data(), d.workspace.coefficients.data(), C);
        });
        if (d.task.single_structure) {
            d.latch.throw_if_seen();  // before the partial sum is used
        }
        const double scale = 1.0 / static_cast<double>(d.atoms);
        for (std::int64_t t = 0; t < C; ++t) {
            sum[t] = sum[t] * scale;
        }
    }
    soap_power_spectrum(d.sizes, d.options, d.pre, sum.data(), d.task.output, d.species_sum);
}

/// Mean of the atoms' power spectra (a structure without atoms keeps a zero row).
void outer_average(const DriverState& d) {
    const SoapStructureTask& task = d.task;
    const std::int64_t F = d.sizes.feature_count;
    if (d.atoms == 0) {
        return;
    }
    double* spectrum = d.workspace.atom_spectrum.data();
    std::vector<double>& sum = d.workspace.structure_sum;
    sum.assign(static_cast<std::size_t>(F), 0.0);
    for_each_structure_atom(d, [&](const SoapExpansionContext& context, std::int64_t i) {
        expand_soap_density(context, i, d.workspace);
        soap_power_spectrum(d.sizes, d.options, d.pre, d.workspace.coefficients.data(), spectrum,
                            d.species_sum);
        add_into(sum.data(), spectrum, F);
    });
    // A batch of one structure divides by N, a larger batch multiplies by 1/N:
    // the two round differently in the last bit, and each path keeps the
    // rounding its rows have always had.
    if (task.single_structure) {
        d.latch.throw_if_seen();
        const auto divisor = static_cast<double>(d.atoms);
        for (std::int64_t t = 0; t < F; ++t) {
            task.output[t] = sum[t] / divisor;
        }
    } else {
        const double scale = 1.0 / static_cast<double>(d.atoms);
        for (std::int64_t t = 0; t < F; ++t) {
            task.output[t] = sum[t] * scale;
        }
    }
}

/// One row per atom; a cancelled atom's row stays zero.
void per_atom_rows(const DriverState& d) {
    const std::int64_t F = d.sizes.feature_count;
    for_each_structure_atom(d, [&](const SoapExpansionContext& context, std::int64_t i) {
        expand_soap_density(context, i, d.workspace);
        soap_power_spectrum(d.sizes, d.options, d.pre, d.workspace.coefficients.data(),
                            d.task.output + (i - d.first) * F, d.species_sum);
    });
}

/// Frees the workspace's arrays at the end of a structure (however it ends)
/// when a large one has grown them.
class ReleaseWhenLarge {
public:
    explicit ReleaseWhenLarge(SoapWorkspace& workspace) : workspace_(workspace) {}
    ~ReleaseWhenLarge() { workspace_.release_arrays_if_large(); }
    ReleaseWhenLarge(const ReleaseWhenLarge&) = delete;
    ReleaseWhenLarge& operator=(const ReleaseWhenLarge&) = delete;

private:
    SoapWorkspace& workspace_;
};

}  // namespace

void compute_soap_structure(const SoapStructureTask& task, const SoapOptions& o,
                            const SoapPrecomputed& pre, const SoapSizes& sizes,
                            CancelLatch& latch) {
    const StructureBatch& batch = *task.batch;
    const std::int64_t first = batch.offsets[task.structure];
    const std::int64_t last = batch.offsets[task.structure + 1];
    SoapWorkspace& thread_workspace = thread_soap_workspace();
    SoapWorkspace& w = task.single_structure ? single_structure_soap_workspace() : thread_workspace;
    const ReleaseWhenLarge release(w);
    atom_species_indices(batch.numbers, first, last, pre.species_index, w.structure_species);
    resize_soap_workspace(sizes, w);

    const bool use_gto_cache = o.compression != kSoapCompressionFull || o.inner_average;
    refresh_caches(o, pre, use_gto_cache, thread_workspace);
    if (task.single_structure) {
        // A batch of one structure starts with empty caches (their memory kept).
        w.grid_cache.clear();
        w.gto_cache.clear();
        refresh_caches(o, pre, use_gto_cache, w);
    }

    const SoapExpansionContext context{
        nullptr, w.structure_species.data(), first, &o, &pre, &sizes, use_gto_cache};
    const DriverState state{.task = task,
                            .options = o,
                            .pre = pre,
                            .sizes = sizes,
                            .latch = latch,
                            .context = context,
                            .workspace = w,
                            .species_sum = sizes.species_sum ? w.species_sum.data() : nullptr,
                            .first = first,
                            .atoms = last - first};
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
