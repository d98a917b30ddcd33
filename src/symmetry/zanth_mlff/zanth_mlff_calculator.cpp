/*
 * Checks the ZANTH-MLFF options, builds the radial basis once and then fills one feature row per
 * atom for each batch. The constructor fixes zeros, norms, radial counts and the row width;
 * compute only reads them, through a row plan made from the calculator. A call takes the lock,
 * validates the batch, runs the refusals that concern the batch as a whole and only then loops
 * over the structures. Each structure writes to its own range of rows, found from the batch
 * offsets.
 */
#include "symmetry/zanth_mlff/zanth_mlff_calculator.hpp"

#include <algorithm>

#include "core/checked_size.hpp"
#include "core/errors.hpp"
#include "core/finite.hpp"
#include "core/maths/gauss_legendre.hpp"
#include "core/neighbor_graph.hpp"
#include "core/structure_loop.hpp"
#include "symmetry/zanth_mlff/zanth_mlff_radial_basis.hpp"
#include "symmetry/zanth_mlff/zanth_mlff_structure.hpp"
#include "symmetry/zanth_mlff/zanth_mlff_terms.hpp"

namespace velnor {

namespace {

// Must stay constexpr, because its protocol is also used as a template argument.
constexpr CalculatorContract kZanthContract{ClosedCheck::under_lock, kDeferredAtomProtocol};

/// S * radial_counts[0] (radial block) plus sum_l b_l (b_l + 1) / 2 (angular), checked.
std::int64_t zanth_feature_count(const ZANTHMlffOptions& options,
                                 const std::vector<std::int32_t>& counts) {
    const char* what = "ZANTH-MLFF feature count";
    const std::int64_t S = static_cast<std::int64_t>(options.species.size());
    std::int64_t total = 0;
    // The radial block uses the l = 0 functions only, hence counts[0]; the check l_max >= 0
    // guarantees that this entry exists.
    if (options.include_radial) {
        total = checked_mul(S, counts[0], what);
    }
    if (options.include_angular) {
        for (const std::int32_t count : counts) {
            // b counts the (species, radial) channels of one l, and b (b + 1) / 2 their unordered
            // pairs, self-pairs included. With two species and counts {8, 7}, b is 16 and 14,
            // giving 136 + 105, plus 16 radial features: 257. The product is even, so halving is
            // exact.
            const std::int64_t b = checked_mul(S, count, what);
            total = checked_add(total, checked_mul(b, checked_add(b, 1, what), what) / 2, what);
        }
    }
    return total;
}

}  // namespace

// The order matters: the basis code relies on l_max >= 0, n_radial >= 1 and a positive finite
// r_cut.
ZANTHMlffCalculator::ZANTHMlffCalculator(ZANTHMlffOptions options) : options_(std::move(options)) {
    check_options();
    build_radial_basis();
}

void ZANTHMlffCalculator::check_options() const {
    const ZANTHMlffOptions& o = options_;
    if (o.species.empty()) {
        throw_invalid("ZANTH-MLFF species must not be empty");
    }
    if (!is_positive_finite(o.r_cut) || o.n_radial < 1 || o.l_max < 0) {
        throw_invalid("invalid ZANTH-MLFF radial or angular parameters");
    }
    // A range test works because the codes are contiguous; a new cutoff code has to move the upper
    // bound.
    if (o.cutoff_function < kZanthCutoffCosine || o.cutoff_function > kZanthCutoffSmoothDamped) {
        throw_invalid("invalid ZANTH-MLFF cutoff function");
    }
    // NaN passes the comparison with 0, so the finiteness test is what refuses it.
    if (o.radial_weight < 0.0 || !is_finite(o.radial_weight) || o.angular_weight < 0.0 ||
        !is_finite(o.angular_weight)) {
        throw_invalid("ZANTH-MLFF weights must be finite and non-negative");
    }
    if (std::any_of(o.species.begin(), o.species.end(), [](std::int32_t z) { return z < 1; })) {
        throw_invalid("ZANTH-MLFF species must be positive");
    }
    // Called only for its exception on duplicates; the map itself is discarded and built again in
    // each call.
    build_species_map(o.species);  // "species must not contain duplicates"
    if (!o.include_radial && !o.include_angular) {
        throw_invalid("at least one ZANTH-MLFF descriptor block must be enabled");
    }
}

void ZANTHMlffCalculator::build_radial_basis() {
    // Sizes and work in checked 64-bit arithmetic before anything is allocated.
    check_radial_basis_size(options_.l_max, options_.n_radial);
    const std::size_t degrees = static_cast<std::size_t>(options_.l_max) + 1;
    std::vector<std::vector<double>> zeros(degrees);
    std::vector<std::vector<double>> norms(degrees);
    const GaussLegendreRule rule = gauss_legendre_rule(kZanthQuadraturePoints);
    for (std::size_t l = 0; l < degrees; ++l) {
        zeros[l] = spherical_bessel_zeros(static_cast<int>(l), options_.n_radial);
    }
    // Needs the zeros of every l, as the smallest of the last zeros limits them all. With n_radial
    // = 2, l = 0 has 3.14 and 6.28 and l = 1 has 4.49 and 7.73, so the limit 6.28 gives counts {2,
    // 1}. zeros[l] keeps its full length while norms[l] has only counts[l] entries.
    std::vector<std::int32_t> counts = zanth_radial_counts(zeros);
    for (std::size_t l = 0; l < degrees; ++l) {
        norms[l] = zanth_basis_norms(static_cast<int>(l), zeros[l], counts[l], options_.r_cut,
                                     rule.nodes, rule.weights);
    }
    // Has to come before the moves below, which empty counts.
    const std::int64_t features = zanth_feature_count(options_, counts);
    zeros_ = std::move(zeros);
    norms_ = std::move(norms);
    radial_counts_ = std::move(counts);
    feature_count_ = features;
}

void ZANTHMlffCalculator::compute(const StructureBatch& batch, double* output,
                                  const ControlHandle& control_in) const {
    const ControlHandle control = control_or_private(control_in);
    run_locked(kZanthContract.closed_check, "ZANTH-MLFF calculator is closed",
               [&] { compute_locked(batch, output, control); });
}

void ZANTHMlffCalculator::compute_locked(const StructureBatch& batch, double* output,
                                         const ControlHandle& control) const {
    // All the checks down to the loop run before any row is written, so a refused batch leaves the
    // output untouched.
    if (output == nullptr) {
        throw_invalid("ZANTH-MLFF output must not be null");
    }
    validate_structure_batch(batch);
    validate_batch_species(batch, options_.species);
    start_call<kZanthContract.protocol>(*control, batch.n_structures);
    const std::int64_t features = feature_count_;
    const SpeciesMap species_map = build_species_map(options_.species);

    // The refusals and structure-level test points of a whole-batch search
    // come here; each structure is then searched in blocks inside the loop.
    check_batch_neighbor_search(batch, control.get(), options_.r_cut);
    // No structure's species table is larger than the whole batch's.
    check_memory_budget(batch.n_atoms, sizeof(std::int32_t), "ZANTH-MLFF species table");

    const ZanthRowPlan plan = make_zanth_row_plan(*this);
    const NeighborSearch search{.fill = neighbor_fill_for_threads(options_.num_threads)};
    // One lease serves all structures of the call, so the loop body must not run for two
    // structures at the same time.
    const ZanthScratchLease scratch;
    const auto structure = [&](std::int64_t s, CancelLatch& latch) {
        // With offsets {0, 3, 5} and 257 features, structure 1 starts 771 doubles into the output.
        compute_zanth_structure(plan, species_map, batch, s, search, control.get(), latch,
                                output + batch.offsets[s] * features, *scratch);
    };
    run_structure_loop<kZanthContract.protocol>(batch.n_structures, *control, structure);
}

}  // namespace velnor
