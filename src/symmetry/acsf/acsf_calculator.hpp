// Atom-centred symmetry functions (G1 to G5) of periodic structures. A row
// holds, per neighbour species s, the radial block [G1, G2..., G3...] at
// s*R (R = 1 + n_g2 + n_g3), then per unordered species pair a <= b the
// angular block [G4..., G5...] at S*R + p*A with p = a + b(b+1)/2 and
// A = n_g4 + n_g5. The centre's own species plays no part in its row.
#pragma once

#include <cstdint>
#include <vector>

#include "core/calculator_frame.hpp"
#include "core/compute_control.hpp"
#include "core/structure_batch.hpp"
#include "symmetry/acsf/acsf_options.hpp"

namespace velnor {

class AcsfCalculator : public CalculatorFrame {
public:
    /// Keeps the options as they are; they are checked by compute.
    explicit AcsfCalculator(AcsfOptions options) : options_(std::move(options)) {}

    /// S*R + S(S+1)/2 * A from the options as they stand (negative counts give
    /// a negative value); OverflowError "ACSF feature count is too large" when
    /// it does not fit in 64 bits.
    std::int64_t feature_count() const;
    std::vector<std::int32_t> species() const { return options_.species; }
    const AcsfOptions& options() const { return options_; }

    /// Fills `rows` (n_atoms x feature_count, zero-filled by the caller) for
    /// the batch. Takes the mutex, refuses a closed calculator, checks the
    /// batch, species and options, then computes structure by structure with
    /// skip-then-throw cancellation. Runs without the interpreter lock.
    void compute(const StructureBatch& batch, double* rows, const ControlHandle& control) const;

private:
    /// compute once the mutex is held.
    void compute_locked(const StructureBatch& batch, double* rows,
                        const ControlHandle& control) const;

    AcsfOptions options_;
};

/// The option checks of compute, in their fixed order.
void check_acsf_parameters(const AcsfOptions& options);

}  // namespace velnor
