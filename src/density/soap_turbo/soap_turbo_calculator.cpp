/*
 * Checks SOAP-turbo options and computes one normalised row per central atom.
 * SoapTurboCalculator::compute enters through the frame's lock and calls compute_soap_turbo_batch,
 * which runs its option and species checks before the driver touches the output. The driver builds
 * the compression map, radial bases and context once, then goes structure by structure through
 * blocks of neighbours. The context's coefficients and the spectrum buffer are reused from centre
 * to centre, so one centre must be finished, down to its row, before the next begins.
 */
#include "density/soap_turbo/soap_turbo_calculator.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/checked_size.hpp"
#include "core/errors.hpp"
#include "core/finite.hpp"
#include "core/neighbor_blocks.hpp"
#include "core/neighbor_graph.hpp"
#include "core/neighbor_row.hpp"
#include "core/structure_loop.hpp"
#include "density/soap_turbo/soap_turbo_compression.hpp"
#include "density/soap_turbo/soap_turbo_expansion.hpp"
#include "density/soap_turbo/soap_turbo_scratch.hpp"

namespace velnor {

namespace {

// The closed check goes to run_locked; the protocol goes to both start_call and
// run_structure_loop, which have to be given the same one.
constexpr CalculatorContract kSoapTurboContract{ClosedCheck::before_lock, kDeferredProtocol};

constexpr std::int32_t kMaxAlphaPolynomialBasis = 10;
constexpr std::int32_t kMaxAlphaGaussianBasis = 11;

// Negated so that check_parameters can list its conditions as reasons to refuse.
bool not_positive_finite(double value) { return !is_positive_finite(value); }

// Has to run before the other checks: they index the per-species lists up to species.size() and
// read alpha_max[0].
void check_lengths(const SoapTurboOptions& o) {
    if (o.species.empty() || o.alpha_max.size() != o.species.size()) {
        throw_invalid("SOAPTurbo species and alpha_max must have the same non-zero length");
    }
}

// The soft cutoff may equal the hard one but not exceed it. All failures here share one message,
// so the order of the conditions does not show.
void check_parameters(const SoapTurboOptions& o) {
    const bool bad = o.l_max < 0 || o.l_max > kSoapTurboMaxLMax ||
                     not_positive_finite(o.rcut_hard) || not_positive_finite(o.rcut_soft) ||
                     o.rcut_soft > o.rcut_hard || not_positive_finite(o.nf) ||
                     o.basis < kSoapTurboBasisPolynomial || o.basis > kSoapTurboBasisGaussianLast ||
                     o.radial_enhancement < kSoapTurboEnhancementNone ||
                     o.radial_enhancement > kSoapTurboEnhancementQuadratic;
    if (bad) {
        throw_invalid("invalid SOAPTurbo parameters");
    }
}

// The upper limit depends on the basis: alpha_max = 11 passes for the basis with a Gaussian last
// function and is refused for the others. Values below 1 get the same message.
void check_alpha(const SoapTurboOptions& o) {
    const std::int32_t top = (o.basis == kSoapTurboBasisGaussianLast) ? kMaxAlphaGaussianBasis
                                                                      : kMaxAlphaPolynomialBasis;
    for (const std::int32_t a : o.alpha_max) {
        if (a < 1 || a > top) {
            throw_invalid("SOAPTurbo alpha_max exceeds the upstream stable range");
        }
    }
}

// Once these pass, each list has one finite entry per species, which check_species_ranges and
// species_params rely on when they index by s.
void check_species_lists(const SoapTurboOptions& o) {
    const std::size_t s = o.species.size();
    check_soap_turbo_species_values(s, o.atom_sigma_r, "atom_sigma_r");
    check_soap_turbo_species_values(s, o.atom_sigma_r_scaling, "atom_sigma_r_scaling");
    check_soap_turbo_species_values(s, o.atom_sigma_t, "atom_sigma_t");
    check_soap_turbo_species_values(s, o.atom_sigma_t_scaling, "atom_sigma_t_scaling");
    check_soap_turbo_species_values(s, o.amplitude_scaling, "amplitude_scaling");
    check_soap_turbo_species_values(s, o.central_weight, "central_weight");
}

void check_species_ranges(const SoapTurboOptions& o) {
    const double rc = o.rcut_hard;
    for (std::size_t s = 0; s < o.species.size(); ++s) {
        // sigma + scaling * r is linear in r, so being positive at 0 and at the hard cutoff makes
        // it positive in between. With sigma = 0.5 and scaling = -0.1, a cutoff of 4 leaves 0.1
        // and passes, while 5 leaves 0 and is refused. An amplitude scaling of zero is allowed,
        // and central_weight has no range limit here.
        const bool bad = o.atom_sigma_r[s] <= 0.0 || o.atom_sigma_t[s] <= 0.0 ||
                         o.atom_sigma_r[s] + o.atom_sigma_r_scaling[s] * rc <= 0.0 ||
                         o.atom_sigma_t[s] + o.atom_sigma_t_scaling[s] * rc <= 0.0 ||
                         o.amplitude_scaling[s] < 0.0;
        if (bad) {
            throw_invalid("SOAPTurbo species parameters must remain positive and finite");
        }
    }
}

void check_compression(const SoapTurboOptions& o) {
    const auto code = parse_soap_turbo_compression(normalize_soap_turbo_compression(o.compression));
    if (!code) {
        throw_invalid("SOAPTurbo compression must be empty, trivial, or 0_0 through 2_2");
    }
    // The digit codes split a radial index into species and channel by dividing by the first
    // alpha_max, which works only if all species have equally long blocks.
    if (code->kind == SoapTurboCompressionCode::Kind::digits &&
        std::any_of(o.alpha_max.begin(), o.alpha_max.end(),
                    [&](std::int32_t a) { return a != o.alpha_max[0]; })) {
        throw_invalid("SOAPTurbo 0_0 through 2_2 compression requires equal alpha_max");
    }
}

// An empty list passes and makes all species central. For a filled list this check guarantees that
// the lookup in central_flags finds each entry.
void check_central_species(const SoapTurboOptions& o) {
    for (const std::int32_t z : o.central_species) {
        if (std::find(o.species.begin(), o.species.end(), z) == o.species.end()) {
            throw_invalid("SOAPTurbo central_species must be contained in species");
        }
    }
}

// The batch driver, run after the option checks: radial bases, the batch's
// neighbour-search checks, then per structure its neighbours in blocks of
// centres and per central atom the expansion, full spectrum, compressed row and
// L2 normalisation.

constexpr double kNormFloor = 1e-5;  // rows with a smaller norm stay unnormalised

// The braces fill the fields by position, so this order has to follow the declaration of
// SoapTurboSpeciesParams.
std::vector<SoapTurboSpeciesParams> species_params(const SoapTurboOptions& o) {
    std::vector<SoapTurboSpeciesParams> params(o.species.size());
    for (std::size_t s = 0; s < params.size(); ++s) {
        params[s] = {o.atom_sigma_r[s],         o.atom_sigma_r_scaling[s], o.atom_sigma_t[s],
                     o.atom_sigma_t_scaling[s], o.amplitude_scaling[s],    o.central_weight[s]};
    }
    return params;
}

// Basis s belongs to species s; compute_centre indexes the bases and the parameters with the same
// species index.
std::vector<SoapTurboRadialBasis> radial_bases(const SoapTurboOptions& o) {
    std::vector<SoapTurboRadialBasis> bases;
    bases.reserve(o.species.size());
    for (std::size_t s = 0; s < o.species.size(); ++s) {
        bases.push_back(build_soap_turbo_radial_basis(o.alpha_max[s],
                                                      o.basis == kSoapTurboBasisGaussianLast,
                                                      o.atom_sigma_r[s], o.rcut_hard));
    }
    return bases;
}

// One flag per species index, not per atom: species {1, 8} with central species {8} gives {0, 1},
// and an empty central list gives {1, 1}. Duplicates in the central list do no harm.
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
        // Feature k owns the entries from starts[k] up to, but not including, starts[k + 1]. With
        // starts {0, 2, 3}, feature 0 sums entries 0 and 1 and feature 1 takes entry 2.
        const auto begin = static_cast<std::size_t>(map.starts[static_cast<std::size_t>(k)]);
        const auto end = static_cast<std::size_t>(map.starts[static_cast<std::size_t>(k) + 1]);
        double value = 0.0;
        // A feature without entries gets 0. Otherwise the sum starts from its first product, and
        // the terms are added in map order, which fixes the rounding.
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
    // A row (3, 4) has norm 5 and becomes (0.6, 0.8). A nearly empty row keeps its small values,
    // so a zero row is never divided by zero.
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
    // The context still holds the previous centre's coefficients, so this has to come before the
    // first expansion.
    clear_soap_turbo_coefficients(context);
    // The centre contributes to its own density as an entry at distance zero, marked by the true
    // flag.
    expand_soap_turbo_neighbor(context, sigma, 0.0, 0.0, 0.0, true, 0.0);
    // The row leaves out the centre's own entry without a periodic shift, because the call above
    // has already added it. Its periodic images are still visited as neighbours.
    for (const NeighborEntry entry : NeighborRow(graph, i, kSkipZeroShiftSelf)) {
        const double* v = entry.vector;
        expand_soap_turbo_neighbor(context, species[static_cast<std::size_t>(entry.atom)], v[0],
                                   v[1], v[2], false, entry.distance());
    }
    // The extra centre term applies only to a basis with a Gaussian last function and a non-zero
    // central weight. It has to be added before the spectrum is formed from the coefficients.
    if (context.bases[static_cast<std::size_t>(sigma)].gaussian_last &&
        context.params[static_cast<std::size_t>(sigma)].central_weight != 0.0) {
        add_soap_turbo_centre_term(context, sigma);
    }
    soap_turbo_full_spectrum(context, spectrum.data());
    write_row(map, spectrum.data(), row);
}

// Fills the zero-filled n_atoms x `columns` output of checked options for a batch
// whose species were checked (the control is never empty here). Refuses, before
// writing, a width other than the feature count and offsets that do not describe
// the arrays.
void run_soap_turbo_batch(const StructureBatch& batch, const SoapTurboOptions& options,
                          double* output, std::int64_t columns, const ControlHandle& control,
                          std::size_t max_entries) {
    // Built before the test for an empty batch, so that a wrong output width is refused even when
    // there are no atoms.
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
    // The budget is tested before the resize, so a too large spectrum is refused instead of
    // allocated.
    check_memory_budget(map.full_size, sizeof(double), "SOAPTurbo spectrum");
    // spectrum and species are references into this lease, so it has to stay alive until the
    // structure loop has ended.
    const SoapTurboScratchLease scratch;
    std::vector<double>& spectrum = scratch->spectrum;
    spectrum.resize(static_cast<std::size_t>(map.full_size));

    // The structure loop reads atoms through the offsets: they must describe
    // the arrays (the same refusal the neighbour search makes). Then the
    // refusals and structure-level test points of the whole batch's search,
    // before any row; each structure is searched in its turn below.
    check_offsets_cover_atoms(batch);
    check_batch_neighbor_search(batch, control.get(), options.rcut_hard);
    const NeighborSearch search{.fill = neighbor_fill_for_threads(options.num_threads)};
    // Refilled for each structure and indexed by the structure's local atom number, not by the
    // batch number.
    std::vector<std::int32_t>& species = scratch->species;

    run_structure_loop<kSoapTurboContract.protocol>(
        batch.n_structures, *control, [&](std::int64_t u) {
            // Atoms, neighbours and species in the structure's own numbering.
            std::int64_t local_offsets[2];
            const StructureBatch view = single_structure_view(batch, u, local_offsets);
            atom_species_indices(view.numbers, 0, view.n_atoms, species_map, species);
            // Local atom i lands in batch row offsets[u] + i. With offsets[u] = 4 and 10 columns,
            // rows starts at output + 40 and local atom 2 writes from output + 60.
            double* rows = output + batch.offsets[u] * columns;
            const auto block = [&](const NeighborGraph& graph, std::int64_t begin,
                                   std::int64_t end) {
                for (std::int64_t i = begin; i < end; ++i) {
                    // A skipped atom keeps its zero row only because the caller hands in
                    // zero-filled output; nothing here clears it.
                    if (!central[static_cast<std::size_t>(species[static_cast<std::size_t>(i)])]) {
                        continue;
                    }
                    compute_centre(context, graph, species, i, map, spectrum, rows + i * columns);
                }
            };
            // Calls block with a graph and a range of centres until the structure is covered. All
            // of a centre's neighbours must be in the graph it comes with, since its row is
            // written in one go.
            for_each_neighbor_block(view, 0, control.get(), search, options.rcut_hard, nullptr,
                                    block, max_entries);
        });
}

}  // namespace

// Can be asked before compute has checked anything: options without a valid layout give 0 instead
// of the specific error that compute raises.
std::int64_t SoapTurboCalculator::feature_count() const {
    return soap_turbo_feature_count(options_);
}

void SoapTurboCalculator::compute(const StructureBatch& batch, double* output, std::int64_t columns,
                                  const ControlHandle& control) const {
    run_locked(kSoapTurboContract.closed_check, "SOAPTurbo calculator is closed",
               [&] { compute_soap_turbo_batch(batch, options_, output, columns, control); });
}

void check_soap_turbo_species_values(std::size_t species_count, const std::vector<double>& values,
                                     const std::string& name) {
    if (values.size() != species_count) {
        throw_invalid("SOAPTurbo " + name + " must have one value per species");
    }
    if (!std::all_of(values.begin(), values.end(), [](double v) { return is_finite(v); })) {
        throw_invalid("SOAPTurbo " + name + " must be finite");
    }
}

void compute_soap_turbo_batch(const StructureBatch& batch, const SoapTurboOptions& options,
                              double* output, std::int64_t columns, const ControlHandle& control,
                              std::size_t max_entries) {
    // The order decides which error a caller sees when several options are wrong, and the later
    // checks depend on the earlier ones for their indexing.
    check_lengths(options);
    check_parameters(options);
    check_alpha(options);
    check_species_lists(options);
    check_species_ranges(options);
    check_compression(options);
    check_central_species(options);
    validate_batch_species(batch, options.species);
    // The driver dereferences the control without a test, so an empty handle is replaced on the
    // way in.
    run_soap_turbo_batch(batch, options, output, columns, control_or_private(control), max_entries);
}

}  // namespace velnor
