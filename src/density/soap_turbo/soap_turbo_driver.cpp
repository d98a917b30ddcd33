/*
 * Turns a batch into one feature row per central atom. run_soap_turbo_batch builds the shared data
 * once (compression map, radial bases, context, neighbour graph), then walks the atoms structure
 * by structure. compute_centre clears the coefficients, adds the centre and its neighbours and
 * forms the full spectrum, which write_row compresses and normalises. The context and the spectrum
 * buffer are overwritten for the next centre, so two centres must not be computed at the same
 * time.
 */
#include "density/soap_turbo/soap_turbo_driver.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/checked_size.hpp"
#include "core/errors.hpp"
#include "core/neighbor_graph.hpp"
#include "core/neighbor_row.hpp"
#include "density/soap_turbo/soap_turbo_compression.hpp"
#include "density/soap_turbo/soap_turbo_expansion.hpp"

namespace velnor {

namespace {

constexpr double kNormFloor = 1e-5;  // rows with a smaller norm stay unnormalised

// The braces fill the record by position, so this order has to follow the member order of
// SoapTurboSpeciesParams. The option vectors are indexed without a check and need one entry per
// species.
std::vector<SoapTurboSpeciesParams> species_params(const SoapTurboOptions& o) {
    std::vector<SoapTurboSpeciesParams> params(o.species.size());
    for (std::size_t s = 0; s < params.size(); ++s) {
        params[s] = {o.atom_sigma_r[s],         o.atom_sigma_r_scaling[s], o.atom_sigma_t[s],
                     o.atom_sigma_t_scaling[s], o.amplitude_scaling[s],    o.central_weight[s]};
    }
    return params;
}

std::vector<SoapTurboRadialBasis> radial_bases(const SoapTurboOptions& o) {
    std::vector<SoapTurboRadialBasis> bases;
    bases.reserve(o.species.size());
    for (std::size_t s = 0; s < o.species.size(); ++s) {
        bases.push_back(build_soap_turbo_radial_basis(o.alpha_max[s], o.basis == 1,
                                                      o.atom_sigma_r[s], o.rcut_hard));
    }
    return bases;
}

// An empty central_species makes every species central; otherwise only the listed ones are, e.g.
// species {1, 8} with central {8} gives {0, 1}. Each listed value must occur in species, because
// the position found is used directly as an index.
std::vector<char> central_flags(const SoapTurboOptions& o) {
    std::vector<char> flags(o.species.size(), o.central_species.empty() ? 1 : 0);
    for (const std::int32_t z : o.central_species) {
        const auto it = std::find(o.species.begin(), o.species.end(), z);
        flags[static_cast<std::size_t>(it - o.species.begin())] = 1;
    }
    return flags;
}

// Compressed row from the full spectrum, then the L2 normalisation.
void write_row(const SoapTurboCompressionMap& map, const double* spectrum, double* row) {
    const std::int64_t f = map.feature_count;
    for (std::int64_t k = 0; k < f; ++k) {
        const auto begin = static_cast<std::size_t>(map.starts[static_cast<std::size_t>(k)]);
        const auto end = static_cast<std::size_t>(map.starts[static_cast<std::size_t>(k) + 1]);
        double value = 0.0;
        // A feature without entries becomes 0.
        if (begin < end) {
            value = map.weights[begin] * spectrum[map.indices[begin]];
            for (std::size_t e = begin + 1; e < end; ++e) {
                value += map.weights[e] * spectrum[map.indices[e]];
            }
        }
        row[k] = value;
    }
    double squares = 0.0;
    for (std::int64_t k = 0; k < f; ++k) {
        squares += row[k] * row[k];
    }
    const double norm = std::sqrt(squares);
    // Below the floor the row keeps its raw values, so an all-zero row is never divided by zero.
    if (norm >= kNormFloor) {
        for (std::int64_t k = 0; k < f; ++k) {
            row[k] /= norm;
        }
    }
}

// Expansion, spectrum and row of centre i.
void compute_centre(SoapTurboContext& context, const NeighborGraph& graph,
                    const std::vector<std::int32_t>& species, std::int64_t i,
                    const SoapTurboCompressionMap& map, std::vector<double>& spectrum,
                    double* row) {
    const std::int32_t sigma = species[static_cast<std::size_t>(i)];
    clear_soap_turbo_coefficients(context);
    // The centre adds its own density at distance 0, once; the neighbour row is opened with
    // kSkipZeroShiftSelf so that the loop does not add it again.
    expand_soap_turbo_neighbor(context, sigma, 0.0, 0.0, 0.0, true, 0.0);
    for (const NeighborEntry entry : NeighborRow(graph, i, kSkipZeroShiftSelf)) {
        const double* v = entry.vector;
        expand_soap_turbo_neighbor(context, species[static_cast<std::size_t>(entry.atom)], v[0],
                                   v[1], v[2], false, entry.distance());
    }
    // With a Gaussian last basis function the call for the centre above added only zeros, and its
    // contribution comes from this closed-form term instead.
    if (context.bases[static_cast<std::size_t>(sigma)].gaussian_last &&
        context.params[static_cast<std::size_t>(sigma)].central_weight != 0.0) {
        add_soap_turbo_centre_term(context, sigma);
    }
    soap_turbo_full_spectrum(context, spectrum.data());
    write_row(map, spectrum.data(), row);
}

}  // namespace

void run_soap_turbo_batch(const StructureBatch& batch, const SoapTurboOptions& options,
                          double* output, std::int64_t columns, const ControlHandle& control) {
    const SoapTurboCompressionMap map = build_soap_turbo_compression_map(options);
    if (columns != map.feature_count) {
        throw_runtime("internal SOAPTurbo feature layout mismatch");
    }
    if (batch.n_atoms == 0) {
        return;
    }
    start_call<kSoapTurboContract.protocol>(*control, batch.n_structures);

    const SpeciesMap species_map = build_species_map(options.species);
    const std::vector<char> central = central_flags(options);
    SoapTurboContext context(options, radial_bases(options), species_params(options));
    // The budget is checked before the allocation it covers.
    check_memory_budget(map.full_size, sizeof(double), "SOAPTurbo spectrum");
    std::vector<double> spectrum(static_cast<std::size_t>(map.full_size));

    // The structure loop reads atoms through the offsets: they must describe
    // the arrays (the same refusal the neighbour search makes).
    check_offsets_cover_atoms(batch);
    NeighborGraph graph;
    build_batch_neighbor_graph(graph, batch, control,
                               {.fill = neighbor_fill_for_threads(options.num_threads)},
                               options.rcut_hard);
    const std::vector<std::int32_t> species = atom_species_indices(batch, species_map);

    run_structure_loop<kSoapTurboContract.protocol>(
        batch.n_structures, *control, [&](std::int64_t u) {
            for (std::int64_t i = batch.offsets[u]; i < batch.offsets[u + 1]; ++i) {
                // A skipped atom's row is not touched and keeps the zeros of the caller's buffer.
                if (!central[static_cast<std::size_t>(species[static_cast<std::size_t>(i)])]) {
                    continue;
                }
                // Rows are placed by the atom's index in the whole batch, not by a count of
                // central atoms.
                compute_centre(context, graph, species, i, map, spectrum, output + i * columns);
            }
        });
}

}  // namespace velnor
