/*
 * Turns a batch of structures into fixed-width rows: check the input, start the call on the
 * control, then loop over structures, building a matrix and writing its permuted form at out + s *
 * width. The caller sizes and zero-fills the output beforehand with the width function that
 * belongs to the entry point. Sine and Coulomb matrices are built and permuted in one pass, Ewald
 * matrices in two. The separate Coulomb entry point has its own checks and control protocol.
 */
#include "symmetry/matrices/matrix_descriptor.hpp"

#include <limits>
#include <utility>
#include <vector>

#include "core/errors.hpp"
#include "core/finite.hpp"
#include "core/structure_loop.hpp"
#include "symmetry/matrices/coulomb_matrix.hpp"
#include "symmetry/matrices/matrix_permutation.hpp"
#include "symmetry/matrices/sine_matrix.hpp"

namespace velnor {

namespace {

// Building the Ewald matrices: nothing is counted, so that `completed` stays 0
// until every matrix exists; the permutations then count as kGuardedProtocol.
constexpr ControlProtocol kEwaldBuild{Start::refuse_then_reset, TestPoints::per_structure,
                                      Count::none, FinalTest::shared_flag};

std::int64_t atoms_of(const StructureBatch& batch, std::int64_t s) {
    return batch.offsets[s + 1] - batch.offsets[s];
}

// The permutation name is not tested here; apply_matrix_permutation refuses an unknown one inside
// the loop. The exponent is tested for the Ewald kind too, although that kind does not read it.
void check_parameters(const MatrixOptions& p) {
    const bool known_kind =
        p.kind == kMatrixSine || p.kind == kMatrixEwald || p.kind == kMatrixCoulomb;
    if (p.n_atoms_max < 1 || p.exponent <= 0.0 || !is_finite(p.exponent) || !known_kind) {
        throw_invalid("invalid matrix descriptor parameters");
    }
    if (p.kind != kMatrixEwald) {
        return;
    }
    const EwaldParameters& e = p.ewald;
    // Automatic cutoffs scale with sqrt(-log(accuracy)), about 3.39 for 1e-5. At 1 that root is
    // zero and above 1 it is NaN, hence the open interval.
    if (!is_finite(e.accuracy) || e.accuracy <= 0.0 || e.accuracy >= 1.0) {
        throw_invalid("accuracy must be between zero and one");
    }
    // w is read only when alpha is derived from it.
    const bool w_usable = e.a > 0.0 || is_positive_finite(e.w);
    // Zero or negative cutoffs and alpha pass on purpose: they ask compute_ewald_matrix to derive
    // the value.
    if (!is_finite(e.r_cut) || !is_finite(e.g_cut) || !is_finite(e.a) || !w_usable) {
        throw_invalid("invalid matrix descriptor parameters");
    }
}

// An iteration writes just its own row. With n = 0 the permutation step writes nothing, so the row
// keeps the caller's zeros.
void single_pass(const StructureBatch& batch, const MatrixOptions& p, std::int64_t width,
                 ComputeControl& control, double* out) {
    run_structure_loop<kGuardedProtocol>(batch.n_structures, control, [&](std::int64_t s) {
        const std::int64_t n = atoms_of(batch, s);
        // apply_matrix_permutation refuses such a structure anyway; testing
        // first spares building a matrix that is never used.
        if (n > p.n_atoms_max) {
            throw_invalid("structure exceeds n_atoms_max");
        }
        std::vector<double> m = p.kind == kMatrixSine ? build_sine_matrix(batch, s, p.exponent)
                                                      : build_coulomb_matrix(batch, s, p.exponent);
        apply_matrix_permutation(m, n, p.n_atoms_max, p.permutation, out + s * width);
    });
}

// Phase 1 builds every Ewald matrix (a cancel ends the call before phase 2,
// which therefore never sees a skipped, empty matrix); phase 2 permutes them.
void two_phase_ewald(const StructureBatch& batch, const MatrixOptions& p, std::int64_t width,
                     ComputeControl& control, double* out) {
    // One slot per structure, indexed by s, so iterations need no shared append; the whole batch's
    // matrices are in memory together when phase 1 ends.
    std::vector<std::vector<double>> matrices(static_cast<std::size_t>(batch.n_structures));
    run_structure_loop<kEwaldBuild>(batch.n_structures, control, [&](std::int64_t s) {
        matrices[s] = compute_ewald_matrix(batch, s, p.ewald);
    });
    run_structure_loop<kGuardedProtocol>(batch.n_structures, control, [&](std::int64_t s) {
        // Moving the matrix out of its slot frees it at the end of this iteration, so memory use
        // falls as phase 2 advances.
        std::vector<double> m = std::move(matrices[s]);
        apply_matrix_permutation(m, atoms_of(batch, s), p.n_atoms_max, p.permutation,
                                 out + s * width);
    });
}

}  // namespace

std::int64_t matrix_descriptor_width(std::int64_t n_atoms_max, std::string_view permutation) {
    // Zero must return here, because the overflow test below divides by the magnitude.
    if (permutation == "eigenspectrum" || n_atoms_max == 0) {
        return n_atoms_max;
    }
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    // The smallest int64 has no positive counterpart, so negating it would overflow.
    if (n_atoms_max == std::numeric_limits<std::int64_t>::min()) {
        throw_invalid("n_atoms_max must be a positive value");
    }
    const std::int64_t magnitude = n_atoms_max < 0 ? -n_atoms_max : n_atoms_max;
    // Tests the square without computing it: 3037000499 passes, while 3037000500 is refused since
    // the quotient is 3037000499. A negative count such as -4 gives width 16 and is left for
    // check_parameters to refuse.
    if (kMax / magnitude < magnitude) {
        throw_invalid("n_atoms_max must be a positive value");
    }
    return magnitude * magnitude;
}

void compute_matrix(const StructureBatch& batch, const MatrixOptions& parameters,
                    const ControlHandle& control_handle, double* out) {
    const ControlHandle control = control_or_private(control_handle);
    validate_structure_batch_and_numbers(batch);
    check_parameters(parameters);
    // Both checks run before this, so bad input throws before the call is started on the control.
    start_call<kGuardedProtocol>(*control, batch.n_structures);
    const std::int64_t width =
        matrix_descriptor_width(parameters.n_atoms_max, parameters.permutation);
    if (parameters.kind == kMatrixEwald) {
        two_phase_ewald(batch, parameters, width, *control, out);
    } else {
        single_pass(batch, parameters, width, *control, out);
    }
}

std::int64_t coulomb_matrix_width(std::int64_t n_atoms_max, std::string_view permutation) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    // The first test shields the division from zero. Unlike matrix_descriptor_width, the square
    // must fit even for "eigenspectrum", whose rows are only n_atoms_max wide.
    if (n_atoms_max < 1 || kMax / n_atoms_max < n_atoms_max) {
        throw_invalid("n_atoms_max must be a positive value");
    }
    return matrix_row_width(n_atoms_max, permutation);
}

void compute_coulomb_matrix(const StructureBatch& batch, std::int64_t n_atoms_max,
                            std::string_view permutation, double exponent,
                            const ControlHandle& control_handle, double* out) {
    const ControlHandle control = control_or_private(control_handle);
    validate_structure_batch_and_numbers(batch);
    // Looser than compute_matrix on the exponent, where zero and negative values pass if finite,
    // but stricter on the permutation, which is refused before the loop starts.
    if (!is_finite(exponent) || !is_matrix_permutation(permutation)) {
        throw_invalid("invalid Coulomb matrix parameters");
    }
    // This product is unchecked and relies on the caller having passed the same n_atoms_max
    // through coulomb_matrix_width.
    const std::int64_t width = matrix_row_width(n_atoms_max, permutation);
    start_call<kStandardProtocol>(*control, batch.n_structures);
    run_structure_loop<kStandardProtocol>(batch.n_structures, *control, [&](std::int64_t s) {
        const std::int64_t n = batch.offsets[s + 1] - batch.offsets[s];
        if (n <= 0) {
            throw_invalid("matrix descriptors do not accept empty structures");
        }
        if (n > n_atoms_max) {
            throw_invalid("structure exceeds n_atoms_max");
        }
        std::vector<double> m = build_coulomb_matrix(batch, s, exponent);
        apply_matrix_permutation(m, n, n_atoms_max, permutation, out + s * width);
    });
}

}  // namespace velnor
