/*
 * Computes one row of ACSF features per atom for a batch of periodic structures. The options are
 * stored unchecked, so the row width is calculated with overflow-refusing arithmetic, and the full
 * parameter check runs on each compute call, under the calculator's lock. Once batch, species and
 * parameters have passed, the G4 tables are built once and shared by the structures. A lone
 * structure is handled as a whole; a longer batch goes through a loop that gives each structure
 * its own block of rows.
 */
#include "symmetry/acsf/acsf_calculator.hpp"

#include <cstddef>

#include "core/checked_size.hpp"
#include "core/errors.hpp"
#include "core/finite.hpp"
#include "core/neighbor_graph.hpp"
#include "core/structure_loop.hpp"
#include "symmetry/acsf/acsf_g4_tables.hpp"
#include "symmetry/acsf/acsf_structure.hpp"

namespace velnor {

namespace {

constexpr CalculatorContract kAcsfContract{ClosedCheck::under_lock, kDeferredAtomProtocol};

// Signed 64-bit arithmetic that refuses overflow: the counts are unchecked
// when the feature count is read, so they may be negative or huge.
constexpr CheckedCount kCount("ACSF feature count is too large");

// len(values) == factor * count without forming the product.
bool length_matches(std::size_t length, std::int64_t count, std::size_t factor) {
    // With factor 3 and count 2, a length of 6 passes, while 7 fails on the remainder. A negative
    // count would convert to a huge unsigned value, and shapes_valid rejects it beforehand.
    return length % factor == 0 && length / factor == static_cast<std::uint64_t>(count);
}

bool all_finite(const std::vector<double>& values) {
    for (const double v : values) {
        if (!is_finite(v)) {
            return false;
        }
    }
    return true;
}

// Entries first, first + stride, ... of `values` all above zero.
bool strided_positive(const std::vector<double>& values, std::size_t first, std::size_t stride) {
    for (std::size_t k = first; k < values.size(); k += stride) {
        // Written as a negated comparison so that NaN is refused too.
        if (!(values[k] > 0.0)) {
            return false;
        }
    }
    return true;
}

// Each triple starts with eta and zeta; the third entry may have either sign and only has to be
// finite.
bool eta_zeta_positive(const std::vector<double>& triples) {
    return strided_positive(triples, 0, 3) && strided_positive(triples, 1, 3);
}

bool shapes_valid(const AcsfOptions& o) {
    return is_positive_finite(o.r_cut) && o.n_g2 >= 0 && o.n_g3 >= 0 && o.n_g4 >= 0 &&
           o.n_g5 >= 0 && length_matches(o.g2_params.size(), o.n_g2, 2) &&
           length_matches(o.g3_params.size(), o.n_g3, 1) &&
           length_matches(o.g4_params.size(), o.n_g4, 3) &&
           length_matches(o.g5_params.size(), o.n_g5, 3) && o.num_threads >= 0;
}

// A batch of one structure: searched in blocks with the options' fill mode.
void compute_whole_batch(const AcsfCalculator& calculator, const StructureBatch& batch,
                         double* rows, const ControlHandle& control, const AcsfG4Tables& tables,
                         CancelLatch& latch) {
    const AcsfOptions& o = calculator.options();
    check_neighbor_search_arguments(batch, o.r_cut);
    compute_acsf_structure(batch, calculator, {.fill = neighbor_fill_for_threads(o.num_threads)},
                           control.get(), rows, latch, true, tables);
}

// Structure s of a longer batch, on its own view.
void compute_one_structure(const AcsfCalculator& calculator, const StructureBatch& batch,
                           const StructureBatch& view, std::int64_t s, double* rows,
                           const ControlHandle& control, const AcsfG4Tables& tables,
                           CancelLatch& latch) {
    const AcsfOptions& o = calculator.options();
    const auto width = static_cast<std::size_t>(calculator.feature_count());
    check_neighbor_search_arguments(view, o.r_cut);
    // Rows are indexed by atom across the whole batch: with offsets {0, 3, 7} and a width of 16,
    // structure 1 starts at element 48.
    double* structure_rows = rows + static_cast<std::size_t>(batch.offsets[s]) * width;
    // Both fills give the same arrays; one pass into growing arrays avoids the
    // counting pass for a structure's small graph.
    compute_acsf_structure(view, calculator, {.fill = NeighborFill::one_pass}, control.get(),
                           structure_rows, latch, false, tables);
}

}  // namespace

// Each species contributes 1 + n_g2 + n_g3 columns and each unordered species pair, equal ones
// included, n_g4 + n_g5. Two species with n_g2 = 3, n_g3 = 1, n_g4 = 2 and n_g5 = 0 give 2 * 5 + 3
// * 2 = 16.
std::int64_t AcsfCalculator::feature_count() const {
    const auto s = static_cast<std::int64_t>(options_.species.size());
    const std::int64_t radial = kCount.add(kCount.add(1, options_.n_g2), options_.n_g3);
    const std::int64_t angular = kCount.add(options_.n_g4, options_.n_g5);
    // One of s and s + 1 is even, so the halving is exact.
    const std::int64_t pairs = kCount.mul(s, s + 1) / 2;
    return kCount.add(kCount.mul(s, radial), kCount.mul(pairs, angular));
}

// The order of the tests decides which message a record with several faults gets. Shapes come
// first, so the strided reads that follow see complete pairs and triples.
void check_acsf_parameters(const AcsfOptions& o) {
    if (!shapes_valid(o)) {
        throw_invalid("invalid ACSF parameters");
    }
    // Finiteness needs its own test, because positive infinity would pass the sign test below.
    if (!all_finite(o.g2_params)) {
        throw_invalid("ACSF parameters must be finite");
    }
    if (!strided_positive(o.g2_params, 0, 2)) {
        throw_invalid("ACSF G2 eta parameters must be positive");
    }
    if (!all_finite(o.g4_params)) {
        throw_invalid("ACSF parameters must be finite");
    }
    if (!eta_zeta_positive(o.g4_params)) {
        throw_invalid("ACSF G4 eta and zeta parameters must be positive");
    }
    // G3 parameters have no sign rule, so zero and negative values are accepted.
    if (!all_finite(o.g3_params) || !all_finite(o.g5_params)) {
        throw_invalid("ACSF parameters must be finite");
    }
    if (!eta_zeta_positive(o.g5_params)) {
        throw_invalid("ACSF G5 eta and zeta parameters must be positive");
    }
}

void AcsfCalculator::compute(const StructureBatch& batch, double* rows,
                             const ControlHandle& caller_control) const {
    // Settled before the lock is requested, so the locked body can dereference the control even
    // when the caller passed none.
    const ControlHandle control = control_or_private(caller_control);
    run_locked(kAcsfContract.closed_check, "ACSF calculator is closed",
               [&] { compute_locked(batch, rows, control); });
}

void AcsfCalculator::compute_locked(const StructureBatch& batch, double* rows,
                                    const ControlHandle& control) const {
    validate_structure_batch(batch);
    validate_batch_species(batch, options_.species);
    // Must precede the table build and the row offsets: it establishes that g4_params holds
    // exactly three values per G4 function and that the counts behind the row width are not
    // negative.
    check_acsf_parameters(options_);
    start_call<kAcsfContract.protocol>(*control, batch.n_structures);
    const AcsfG4Tables tables = build_acsf_g4_tables(options_.g4_params, options_.n_g4);
    // Both callbacks capture by reference, the tables included, so those locals have to outlive
    // the run.
    run_one_structure_or_loop<kAcsfContract.protocol>(
        batch, *control,
        [&](CancelLatch& latch) {
            compute_whole_batch(*this, batch, rows, control, tables, latch);
        },
        [&](const StructureBatch& view, std::int64_t s, CancelLatch& latch) {
            compute_one_structure(*this, batch, view, s, rows, control, tables, latch);
        });
}

}  // namespace velnor
