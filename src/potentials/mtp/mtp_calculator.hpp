// The moment tensor calculator: one descriptor row per atom, from the
// built-in descriptor (empty potential_path), an MLIP-2 potential's alpha
// moments or a compiled MLIP-4 potential's outputs. The species list of the
// options always gives the species indices. compute never resets the control:
// it counts every structure it starts (one whose neighbour search sees the
// flag ends the call uncounted), tests the flag per structure and per atom,
// and throws CancelledError after the loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/calculator_frame.hpp"
#include "core/compute_control.hpp"
#include "core/neighbor_blocks.hpp"
#include "core/structure_batch.hpp"
#include "potentials/mtp/mtp_model.hpp"
#include "potentials/mtp/mtp_options.hpp"

namespace velnor {

class MtpCalculator : public CalculatorFrame {
public:
    /// Takes the options; a non-empty potential_path is loaded here (its
    /// errors end the construction). Nothing else is checked until compute.
    explicit MtpCalculator(MtpOptions options);

    /// Row width of the mode: the built-in formula from the unchecked options,
    /// len(alpha_moment_mapping) + 1 for MLIP-2, the output count for MLIP-4.
    std::int64_t feature_count() const;
    std::vector<std::int32_t> species() const { return options_.species; }
    const MtpOptions& options() const { return options_; }

    // The loaded potential; these read only immutable data and take no lock.
    bool official_model() const { return potential_basis(model_) != nullptr; }
    bool official_mlip4() const { return std::holds_alternative<Mlip4Model>(model_); }
    std::string official_format() const;
    std::vector<std::int32_t> official_alpha_moment_mapping() const;
    double official_min_dist() const;
    double official_max_dist() const;
    std::int32_t official_radial_basis_size() const;
    std::int32_t official_radial_funcs_count() const;
    std::string official_radial_basis_type() const;

    /// Fills `rows` (n_atoms x `columns`, zero-filled by the caller, `columns`
    /// = feature_count()). Refuses a closed calculator ("MTP calculator is
    /// closed") before taking the mutex. Runs without the interpreter lock.
    /// Neighbours are searched structure by structure in blocks of about
    /// `block_entries` entries; the rows are the same for every bound.
    void compute(const StructureBatch& batch, double* rows, std::int64_t columns,
                 const ControlHandle& control,
                 std::size_t block_entries = kNeighborBlockEntries) const;

private:
    /// compute once the mutex is held.
    void compute_locked(const StructureBatch& batch, double* rows, std::int64_t columns,
                        const ControlHandle& control, std::size_t block_entries) const;

    MtpOptions options_;
    MtpModel model_;
};

}  // namespace velnor
