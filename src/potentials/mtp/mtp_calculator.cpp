#include "potentials/mtp/mtp_calculator.hpp"

#include <utility>

#include "core/errors.hpp"
#include "core/neighbor_graph.hpp"
#include "core/structure_loop.hpp"
#include "potentials/mtp/builtin_mtp_evaluator.hpp"
#include "potentials/mtp/mlip2_evaluator.hpp"
#include "potentials/mtp/mlip4_evaluator.hpp"
#include "potentials/mtp/mtp_model_file.hpp"

namespace velnor {

namespace {

constexpr CalculatorContract kMtpContract{ClosedCheck::before_lock,
                                          {Start::no_reset, TestPoints::per_structure_and_atom,
                                           Count::per_structure, FinalTest::shared_flag}};

// The structure loop: a set flag skips a structure (uncounted) or the rest
// of its atoms (counted); CancelledError follows the loop, from the call's
// latch, so that skipped rows never come back as a result.
template <class RowFunction>
void run_structures(const StructureBatch& batch, double* rows, std::int64_t width,
                    ComputeControl& control, RowFunction&& row_of) {
    run_structure_loop<kMtpContract.protocol>(
        batch.n_structures, control, [&](std::int64_t s, CancelLatch& latch) {
            for_each_atom(batch.offsets[s], batch.offsets[s + 1], latch,
                          [&](std::int64_t atom) { row_of(atom, rows + atom * width); });
        });
}

// One whole-batch graph (no pruning, shifts stored), the species index of
// every atom, then the structure loop over the evaluator's atom rows.
template <class Evaluator>
void evaluate_atoms(const MtpOptions& o, const StructureBatch& batch, double* rows,
                    std::int64_t width, const ControlHandle& control, double cutoff,
                    Evaluator& evaluator) {
    NeighborGraph graph;
    build_batch_neighbor_graph(graph, batch, control,
                               {.fill = neighbor_fill_for_threads(o.num_threads)}, cutoff);
    const SpeciesMap map = build_species_map(o.species);
    const std::vector<std::int32_t> species = atom_species_indices(batch, map);
    run_structures(batch, rows, width, *control, [&](std::int64_t atom, double* row) {
        evaluator.atom_row(atom, graph, species.data(), row);
    });
}

void compute_builtin(const MtpOptions& o, const StructureBatch& batch, double* rows,
                     std::int64_t width, const ControlHandle& control) {
    validate_structure_batch(batch);
    validate_batch_species(batch, o.species);
    check_builtin_mtp_parameters(o);
    if (batch.n_atoms == 0) {
        return;
    }
    BuiltinMtpEvaluator evaluator(o);
    evaluate_atoms(o, batch, rows, width, control, o.max_dist, evaluator);
}

void compute_mlip2(const MtpOptions& o, const Mlip2Model& model, const StructureBatch& batch,
                   double* rows, std::int64_t width, const ControlHandle& control) {
    validate_structure_batch(batch);
    validate_batch_species(batch, o.species);
    if (static_cast<std::size_t>(model.species_count) != o.species.size()) {
        throw_invalid("MLIP-2 potential species_count does not match calculator species");
    }
    if (batch.n_atoms == 0) {
        return;
    }
    Mlip2Evaluator evaluator(model);
    evaluate_atoms(o, batch, rows, width, control, model.max_dist, evaluator);
}

void compute_mlip4(const MtpOptions& o, const Mlip4Model& model, const StructureBatch& batch,
                   double* rows, std::int64_t width, const ControlHandle& control) {
    validate_structure_batch(batch);
    if (o.species != model.species_order) {
        throw_invalid("MLIP-4 potential species_order does not match calculator species");
    }
    // No batch-wide species check and no return for a batch without atoms:
    // an atom outside species_order fails at its own row, and the structure
    // loop counts every structure even when none has atoms.
    Mlip4Evaluator evaluator(model);
    evaluate_atoms(o, batch, rows, width, control, model.max_dist, evaluator);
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
                            const ControlHandle& caller_control) const {
    const ControlHandle control = control_or_private(caller_control);
    run_locked(kMtpContract.closed_check, "MTP calculator is closed",
               [&] { compute_locked(batch, rows, columns, control); });
}

void MtpCalculator::compute_locked(const StructureBatch& batch, double* rows, std::int64_t columns,
                                   const ControlHandle& control) const {
    if (columns != feature_count()) {
        throw_runtime("MTP output width does not match the feature count");
    }
    start_call<kMtpContract.protocol>(*control, batch.n_structures);
    if (const auto* mlip2 = std::get_if<Mlip2Model>(&model_)) {
        compute_mlip2(options_, *mlip2, batch, rows, columns, control);
    } else if (const auto* mlip4 = std::get_if<Mlip4Model>(&model_)) {
        compute_mlip4(options_, *mlip4, batch, rows, columns, control);
    } else {
        compute_builtin(options_, batch, rows, columns, control);
    }
}

}  // namespace velnor
