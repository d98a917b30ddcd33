// The SOAP calculator: a copy of its options, a mutex that serialises its
// computations and an atomic closed flag. compute_soap fills a caller-owned,
// zero-filled output of one row per atom (or per structure when the options
// average) and feature_count() columns.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/compute_control.hpp"
#include "core/structure_batch.hpp"
#include "density/soap/soap_options.hpp"

namespace velnor {

class SoapCalculator {
public:
    explicit SoapCalculator(SoapOptions options) : options_(std::move(options)) {}

    /// Row width from the options as they are; OverflowError
    /// "SOAP feature count is too large" when it does not fit in int64.
    std::int64_t feature_count() const;
    std::vector<std::int32_t> species() const { return options_.species; }
    void close() { closed_.store(true, std::memory_order_release); }
    bool closed() const { return closed_.load(std::memory_order_acquire); }

    const SoapOptions& options() const { return options_; }
    std::mutex& mutex() const { return mutex_; }

    /// Columns of compute's output: feature_count() for a record that passes
    /// its checks, 0 otherwise, so a refused record never sizes (and
    /// allocates) the output before compute reports it.
    std::int64_t output_width() const;

    /// Rows of the output for a batch: structures when the options average, else atoms.
    std::int64_t output_rows(const StructureBatch& batch) const {
        return options_.inner_average || options_.outer_average ? batch.n_structures : batch.n_atoms;
    }

private:
    SoapOptions options_;
    mutable std::mutex mutex_;
    std::atomic<bool> closed_{false};
};

/// Feature count of a layout: S species, n radial functions, degree L, compression.
std::int64_t soap_feature_count(std::int64_t species, std::int64_t n, std::int64_t l_max, std::int32_t compression);

/// The option checks in their fixed order; the first failure is a ValueError.
void check_soap_options(const SoapOptions& options);

/// The computation behind SoapCalculator.compute, run without the interpreter
/// lock. `output` holds output_rows(batch) x output_width() zeros.
void compute_soap(const SoapCalculator& calculator, const StructureBatch& batch, double* output,
                  const ControlHandle& control);

}  // namespace velnor
