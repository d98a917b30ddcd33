#include "density/featomic/featomic_spherical.hpp"

#include <cmath>
#include <vector>

#include "core/errors.hpp"
#include "core/neighbor_graph.hpp"
#include "core/structure_loop.hpp"
#include "density/featomic/featomic_basis_cache.hpp"
#include "density/featomic/featomic_expansion.hpp"
#include "density/featomic/featomic_rows.hpp"
#include "density/featomic/lode_expansion.hpp"

namespace velnor {

namespace {

std::vector<double> parity_factors(std::int32_t max_angular) {
    std::vector<double> p;
    for (std::int64_t l = 0; l <= max_angular; ++l) {
        p.push_back((l % 2 == 0 ? 1.0 : -1.0) / std::sqrt(2.0 * static_cast<double>(l) + 1.0));
    }
    return p;
}

void write_row(const FeatomicOptions& o, std::int32_t kind, std::int64_t c,
               const FeatomicExpansionScratch& scratch, const std::vector<double>& parity,
               double* row) {
    if (kind == kFeatomicRadialSpectrum) {
        write_featomic_radial_row(o, c, scratch.coefficients, row);
    } else if (kind == kFeatomicPowerSpectrum) {
        write_featomic_power_row(o, c, scratch.coefficients, parity, row);
    } else {
        write_featomic_spherical_row(o, c, scratch.coefficients, row);
    }
}

}  // namespace

void check_featomic_spherical_call(const FeatomicOptions& options) {
    check_featomic_parameters(options);
    if (options.species.empty()) {
        throw_invalid("species must not be empty");
    }
}

void compute_featomic_spherical_batch(const StructureBatch& batch, const FeatomicOptions& o,
                                      std::int32_t kind, double* out,
                                      const ControlHandle& control) {
    check_featomic_parameters(o);
    validate_batch_species(batch, o.species);
    start_call<kDeferredProtocol>(*control, batch.n_structures);
    const std::vector<std::int32_t> species_index =
        atom_species_indices(batch, build_species_map(o.species));
    if (kind == kFeatomicLode) {
        compute_lode_expansion(batch, o, species_index, out, control);
        return;
    }
    NeighborGraph graph;
    build_batch_neighbor_graph(graph, batch, control,
                               {.fill = neighbor_fill_for_threads(o.num_threads)}, o.cutoff);
    const std::int64_t width = featomic_spherical_width(o, kind);
    const std::vector<FeatomicRadialBasis>& bases =
        featomic_real_space_basis_cache().get(o.max_radial, o.max_angular, o.cutoff);
    const std::vector<double> parity = parity_factors(o.max_angular);
    FeatomicExpansionScratch scratch;
    size_featomic_scratch(scratch, o);
    prepare_featomic_tables(scratch, bases, o.density_width);
    run_structure_loop<kDeferredProtocol>(batch.n_structures, *control, [&](std::int64_t s) {
        for (std::int64_t i = batch.offsets[s]; i < batch.offsets[s + 1]; ++i) {
            expand_featomic_density(graph, i, o, species_index, bases, scratch);
            write_row(o, kind, species_index[i], scratch, parity, out + i * width);
        }
    });
}

}  // namespace velnor
