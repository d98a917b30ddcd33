// NepCalculator: the NEP descriptor of every atom of a batch for one model
// file, read once at construction. Rows are descriptor_dim float64 values per
// atom in batch order. num_threads only chooses between the per-structure
// path (1: a structure loop, one-pass search) and the whole-batch path (0 or
// >= 2: one atom loop, counted search); both give identical rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/calculator_frame.hpp"
#include "core/compute_control.hpp"
#include "core/neighbor_blocks.hpp"
#include "core/structure_batch.hpp"
#include "potentials/nep/nep_model.hpp"
#include "potentials/nep/nep_options.hpp"

namespace velnor {

class NepCalculator : public CalculatorFrame {
public:
    /// Reads the model (its errors come first), then refuses a negative
    /// num_threads with "NEP num_threads must be non-negative".
    explicit NepCalculator(NepOptions options);

    std::int64_t feature_count() const { return model_->descriptor_dim; }
    std::vector<std::int32_t> species() const { return model_->species; }
    const std::string& model_path() const { return model_->model_path; }
    double radial_cutoff() const { return model_->radial_cutoff; }
    double angular_cutoff() const { return model_->angular_cutoff; }
    std::int32_t n_max_radial() const { return model_->n_max_radial; }
    std::int32_t n_max_angular() const { return model_->n_max_angular; }
    std::int32_t l_max() const { return model_->l_max; }
    const NepModel& model() const { return *model_; }

    /// Fills `rows` (n_atoms x feature_count, zero-filled by the caller).
    /// Refuses a closed calculator before taking the mutex, then holds it for
    /// the whole run. Control: no reset, no count; test points per structure
    /// (num_threads 1) or per atom (otherwise), skip-then-throw. Neighbours
    /// are searched structure by structure in blocks of about `block_entries`
    /// entries; the rows are the same for every bound.
    void compute(const StructureBatch& batch, double* rows, const ControlHandle& control,
                 std::size_t block_entries = kNeighborBlockEntries) const;

private:
    /// compute once the mutex is held.
    void compute_locked(const StructureBatch& batch, double* rows, const ControlHandle& control,
                        std::size_t block_entries) const;

    NepModelHandle model_;
    std::int32_t num_threads_ = 0;
};

}  // namespace velnor
