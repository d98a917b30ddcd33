/*
 * Runs each call as checks, then a neighbour search, then expansion and writing for one atom after
 * another. The LODE kind leaves early for compute_lode_expansion; the other kinds share one route,
 * where expand_featomic_density fills the leased scratch and write_row turns its coefficients into
 * the requested layout. One scratch serves all atoms of the call, so it is sized and given its
 * tables before the loop, and a row is written before the next atom is expanded.
 */
#include "density/featomic/featomic_spherical.hpp"

#include <cmath>
#include <vector>

#include "core/errors.hpp"
#include "core/neighbor_blocks.hpp"
#include "core/neighbor_graph.hpp"
#include "core/structure_loop.hpp"
#include "density/featomic/featomic_basis_cache.hpp"
#include "density/featomic/featomic_expansion.hpp"
#include "density/featomic/featomic_rows.hpp"
#include "density/featomic/featomic_scratch.hpp"
#include "density/featomic/lode_expansion.hpp"

namespace velnor {

namespace {

// Tabulates (-1)^l / sqrt(2l + 1) by l, so max_angular = 2 gives 1, -0.577, 0.447. Only the power
// spectrum branch of write_row reads it.
std::vector<double> parity_factors(std::int32_t max_angular) {
    std::vector<double> p;
    for (std::int64_t l = 0; l <= max_angular; ++l) {
        p.push_back((l % 2 == 0 ? 1.0 : -1.0) / std::sqrt(2.0 * static_cast<double>(l) + 1.0));
    }
    return p;
}

// A kind without a branch of its own falls through to the spherical layout. LODE does not arrive
// here, because the batch function returns first.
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
                                      std::int32_t kind, double* out, const ControlHandle& control,
                                      std::size_t max_entries) {
    check_featomic_parameters(o);
    validate_batch_species(batch, o.species);
    // Comes after both checks, so a refusal by either leaves the control untouched.
    start_call<kDeferredProtocol>(*control, batch.n_structures);
    const SpeciesMap map = build_species_map(o.species);
    const FeatomicScratchLease scratch;
    std::vector<std::int32_t>& species = scratch->species;
    if (kind == kFeatomicLode) {
        // LODE looks species up by batch-wide atom index, so the whole batch is mapped at once;
        // the real-space loop refills the same vector for each structure.
        atom_species_indices(batch.numbers, 0, batch.n_atoms, map, species);
        compute_lode_expansion(batch, o, species, out, control);
        return;
    }
    // The refusals and structure-level test points of the whole batch's
    // search, before any row; each structure is searched in its turn below.
    check_batch_neighbor_search(batch, control.get(), o.cutoff);
    const NeighborSearch search{.fill = neighbor_fill_for_threads(o.num_threads)};
    const std::int64_t width = featomic_spherical_width(o, kind);
    const std::vector<FeatomicRadialBasis>& bases =
        featomic_real_space_basis_cache().get(o.max_radial, o.max_angular, o.cutoff);
    const std::vector<double> parity = parity_factors(o.max_angular);
    FeatomicExpansionScratch& expansion = scratch->expansion;
    size_featomic_scratch(expansion, o);
    prepare_featomic_tables(expansion, bases, o.density_width);
    run_structure_loop<kDeferredProtocol>(batch.n_structures, *control, [&](std::int64_t s) {
        // Atoms, neighbours and species in the structure's own numbering.
        std::int64_t local_offsets[2];
        const StructureBatch view = single_structure_view(batch, s, local_offsets);
        atom_species_indices(view.numbers, 0, view.n_atoms, map, species);
        // The callback's i is local to the structure: with offset 5, local atom 2 lands in row 7
        // of out.
        double* rows = out + batch.offsets[s] * width;
        for_each_neighbor_block(
            view, 0, control.get(), search, o.cutoff, nullptr,
            [&](const NeighborGraph& graph, std::int64_t begin, std::int64_t end) {
                for (std::int64_t i = begin; i < end; ++i) {
                    expand_featomic_density(graph, i, o, species, bases, expansion);
                    write_row(o, kind, species[i], expansion, parity, rows + i * width);
                }
            },
            max_entries);
    });
}

}  // namespace velnor
