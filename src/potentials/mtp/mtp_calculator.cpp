#include "potentials/mtp/mtp_calculator.hpp"

#include <utility>

#include "core/errors.hpp"
#include "core/neighbor_graph.hpp"
#include "core/structure_loop.hpp"
#include "potentials/mtp/builtin_mtp_evaluator.hpp"
#include "potentials/mtp/mlip2_evaluator.hpp"
#include "potentials/mtp/mlip4_evaluator.hpp"
#include "potentials/mtp/mtp_model_file.hpp"
#include "potentials/mtp/mtp_structure.hpp"

namespace velnor {

namespace {

constexpr CalculatorContract kMtpContract{ClosedCheck::before_lock,
                                          {Start::no_reset, TestPoints::per_structure_and_atom,
                                           Count::per_structure, FinalTest::shared_flag}};

// What one whole-batch search refused, with its test points: those of its
// structure loop for several structures, the search's own before the centres
// of a one-structure batch with atoms, none for a batch without structures.
// A cancel pending here thus still ends the call before what follows (the
// species map refuses repeated species) exactly when the search ended it.
void check_whole_batch_search(const StructureBatch& batch, const ComputeControl* control,
                              double cutoff) {
    if (batch.n_structures == 0) {
        check_neighbor_search_arguments(batch, cutoff);
        return;
    }
    check_batch_neighbor_search(batch, control, cutoff);
    if (batch.n_structures == 1 && batch.n_atoms > 0) {
        CancelLatch(control).throw_if_seen();
    }
}

// The refusals and structure-level test points of one whole-batch search,
// then the structure loop over compute_mtp_structure. A set flag skips a
// structure (uncounted) or the rest of its atoms (counted); a flag seen by a
// block's search ends the call before that structure is counted.
// CancelledError follows the loop, from the call's latch, so that skipped
// rows never come back as a result.
template <class Evaluator>
void evaluate_atoms(const MtpOptions& o, const StructureBatch& batch, double* rows,
                    std::int64_t width, const ControlHandle& control, double cutoff,
                    std::size_t block_entries, Evaluator& evaluator) {
    check_whole_batch_search(batch, control.get(), cutoff);
    const SpeciesMap map = build_species_map(o.species);
    const MtpCall call{.batch = batch,
                       .species = map,
                       .control = control.get(),
                       .search = {.fill = neighbor_fill_for_threads(o.num_threads)},
                       .cutoff = cutoff,
                       .block_entries = block_entries,
                       .rows = rows,
                       .width = width};
    run_structure_loop<kMtpContract.protocol>(batch.n_structures, *control,
                                              [&](std::int64_t s, CancelLatch& latch) {
                                                  compute_mtp_structure(call, s, latch, evaluator);
                                              });
}

void compute_builtin(const MtpOptions& o, const StructureBatch& batch, double* rows,
                     std::int64_t width, const ControlHandle& control, std::size_t block_entries) {
    validate_structure_batch(batch);
    validate_batch_species(batch, o.species);
    check_builtin_mtp_parameters(o);
    if (batch.n_atoms == 0) {
        return;
    }
    BuiltinMtpEvaluator evaluator(o);
    evaluate_atoms(o, batch, rows, width, control, o.max_dist, block_entries, evaluator);
}

void compute_mlip2(const MtpOptions& o, const Mlip2Model& model, const StructureBatch& batch,
                   double* rows, std::int64_t width, const ControlHandle& control,
                   std::size_t block_entries) {
    validate_structure_batch(batch);
    validate_batch_species(batch, o.species);
    if (static_cast<std::size_t>(model.species_count) != o.species.size()) {
        throw_invalid("MLIP-2 potential species_count does not match calculator species");
    }
    if (batch.n_atoms == 0) {
        return;
    }
    Mlip2Evaluator evaluator(model);
    evaluate_atoms(o, batch, rows, width, control, model.max_dist, block_entries, evaluator);
}

void compute_mlip4(const MtpOptions& o, const Mlip4Model& model, const StructureBatch& batch,
                   double* rows, std::int64_t width, const ControlHandle& control,
                   std::size_t block_entries) {
    validate_structure_batch(batch);
    if (o.species != model.species_order) {
        throw_invalid("MLIP-4 potential species_order does not match calculator species");
    }
    // No batch-wide species check and no return for a batch without atoms:
    // an atom outside species_order fails at its own row, and the structure
    // loop counts every structure even when none has atoms.
    Mlip4Evaluator evaluator(model);
    evaluate_atoms(o, batch, rows, width, control, model.max_dist, block_entries, evaluator);
}

}  // namespace

MtpCalculator::MtpCalculator(MtpOptions options) : options_(std::move(options)) {
    if (!options_.potential_path.empty()) {
        model_ = load_mtp_model(options_.potential_path);
    }
}

std::int64_t MtpCalculator::feature_count() const {
    if (const auto* mlip2 = std::get_if<Mlip2Model>(&model_)) {
        return static_cast<std::int64_t>(mlip2->alpha_moment_mapping.size()) + 1;
    }
    if (const auto* mlip4 = std::get_if<Mlip4Model>(&model_)) {
        return static_cast<std::int64_t>(mlip4->outputs.size());
    }
    return builtin_mtp_feature_count(options_);
}

std::string MtpCalculator::official_format() const {
    if (std::holds_alternative<Mlip2Model>(model_)) {
        return "MLIP-2";
    }
    return official_mlip4() ? "MLIP-4" : std::string();
}

std::vector<std::int32_t> MtpCalculator::official_alpha_moment_mapping() const {
    const auto* mlip2 = std::get_if<Mlip2Model>(&model_);
    return mlip2 ? mlip2->alpha_moment_mapping : std::vector<std::int32_t>();
}

double MtpCalculator::official_min_dist() const {
    const MtpPotentialBasis* basis = potential_basis(model_);
    return basis ? basis->min_dist : 0.0;
}

double MtpCalculator::official_max_dist() const {
    const MtpPotentialBasis* basis = potential_basis(model_);
    return basis ? basis->max_dist : 0.0;
}

std::int32_t MtpCalculator::official_radial_basis_size() const {
    const MtpPotentialBasis* basis = potential_basis(model_);
    return basis ? basis->radial_basis_size : 0;
}

std::int32_t MtpCalculator::official_radial_funcs_count() const {
    const MtpPotentialBasis* basis = potential_basis(model_);
    return basis ? basis->radial_funcs_count : 0;
}

std::string MtpCalculator::official_radial_basis_type() const {
    const MtpPotentialBasis* basis = potential_basis(model_);
    return basis ? basis->radial_basis_type : std::string();
}

void MtpCalculator::compute(const StructureBatch& batch, double* rows, std::int64_t columns,
                            const ControlHandle& caller_control, std::size_t block_entries) const {
    const ControlHandle control = control_or_private(caller_control);
    run_locked(kMtpContract.closed_check, "MTP calculator is closed",
               [&] { compute_locked(batch, rows, columns, control, block_entries); });
}

void MtpCalculator::compute_locked(const StructureBatch& batch, double* rows, std::int64_t columns,
                                   const ControlHandle& control, std::size_t block_entries) const {
    if (columns != feature_count()) {
        throw_runtime("MTP output width does not match the feature count");
    }
    start_call<kMtpContract.protocol>(*control, batch.n_structures);
    if (const auto* mlip2 = std::get_if<Mlip2Model>(&model_)) {
        compute_mlip2(options_, *mlip2, batch, rows, columns, control, block_entries);
    } else if (const auto* mlip4 = std::get_if<Mlip4Model>(&model_)) {
        compute_mlip4(options_, *mlip4, batch, rows, columns, control, block_entries);
    } else {
        compute_builtin(options_, batch, rows, columns, control, block_entries);
    }
}

}  // namespace velnor
