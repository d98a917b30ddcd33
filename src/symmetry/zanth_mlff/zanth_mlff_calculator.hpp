// ZANTH-MLFF calculator: a per-atom row of radial sums and an angular power
// spectrum on the radial functions j_l(z_{l,n} r / r_cut), z_{l,n} the n-th
// positive zero of j_l. The constructor checks the options in a fixed order and
// builds the radial basis (zeros, per-l radial counts, norms) once.
#pragma once

#include <cstdint>
#include <vector>

#include "core/calculator_frame.hpp"
#include "core/compute_control.hpp"
#include "core/structure_batch.hpp"
#include "symmetry/zanth_mlff/zanth_mlff_options.hpp"

namespace velnor {

class ZANTHMlffCalculator : public CalculatorFrame {
public:
    /// Checks the options (first failure wins) and builds the radial basis.
    explicit ZANTHMlffCalculator(ZANTHMlffOptions options);

    /// Radial block S * radial_counts[0] plus sum_l b_l (b_l + 1) / 2, b_l = S * radial_counts[l].
    std::int64_t feature_count() const { return feature_count_; }
    std::vector<std::int32_t> species() const { return options_.species; }
    std::vector<std::int32_t> radial_counts() const { return radial_counts_; }

    const ZANTHMlffOptions& options() const { return options_; }
    /// zeros()[l]: the first n_radial positive zeros of j_l, ascending.
    const std::vector<std::vector<double>>& zeros() const { return zeros_; }
    /// norms()[l][n]: L2 norm of r -> j_l(z_{l,n} r / r_cut) on [0, r_cut], weight r^2.
    const std::vector<std::vector<double>>& norms() const { return norms_; }

    /// Fills the zero-filled `output` (n_atoms x feature_count() doubles, row-major) with one
    /// row per atom. Runs without the interpreter lock and holds the mutex
    /// throughout; `control` may be empty (a private control is used).
    void compute(const StructureBatch& batch, double* output, const ControlHandle& control) const;

private:
    /// compute once the mutex is held.
    void compute_locked(const StructureBatch& batch, double* output,
                        const ControlHandle& control) const;
    void check_options() const;
    /// Fills zeros, radial counts, norms and the feature count (constructor only).
    void build_radial_basis();

    ZANTHMlffOptions options_;
    std::vector<std::vector<double>> zeros_;
    std::vector<std::vector<double>> norms_;
    std::vector<std::int32_t> radial_counts_;
    std::int64_t feature_count_ = 0;
};

}  // namespace velnor
