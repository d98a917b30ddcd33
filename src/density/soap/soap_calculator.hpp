// The SOAP calculator: a copy of its options on a calculator frame (mutex and
// closed flag). compute_soap fills a caller-owned,
// zero-filled output of one row per atom (or per structure when the options
// average) and feature_count() columns.
#pragma once

#include <cstdint>
#include <vector>

#include "core/calculator_frame.hpp"
#include "core/compute_control.hpp"
#include "core/structure_batch.hpp"
#include "density/soap/soap_options.hpp"
#include "density/soap/soap_workspace.hpp"

namespace velnor {

class SoapCalculator : public CalculatorFrame {
public:
    explicit SoapCalculator(SoapOptions options) : options_(std::move(options)) {}

    /// Row width from the options as they are; OverflowError
    /// "SOAP feature count is too large" when it does not fit in int64.
    std::int64_t feature_count() const;
    std::vector<std::int32_t> species() const { return options_.species; }

    const SoapOptions& options() const { return options_; }

    /// Columns of compute's output: feature_count() for a record that passes
    /// its checks, 0 otherwise, so a refused record never sizes (and
    /// allocates) the output before compute reports it.
    std::int64_t output_width() const;

    /// Rows of the output for a batch: structures when the options average, else atoms.
    std::int64_t output_rows(const StructureBatch& batch) const {
        return options_.inner_average || options_.outer_average ? batch.n_structures
                                                                : batch.n_atoms;
    }

private:
    SoapOptions options_;
};

/// Feature count of a layout: S species, n radial functions, degree L, compression.
std::int64_t soap_feature_count(std::int64_t species, std::int64_t n, std::int64_t l_max,
                                std::int32_t compression);

/// The option checks in their fixed order; the first failure is a ValueError.
void check_soap_options(const SoapOptions& options);

/// Radius of the neighbour search: r_cut plus the Gaussian tail's margin in sigma.
double soap_search_cutoff(const SoapOptions& options);

/// Sizes of a computation under checked options with this feature count;
/// ValueError when the coefficients of one centre need more memory than the
/// machine has.
SoapSizes soap_sizes(const SoapOptions& options, std::int64_t feature_count);

/// The computation behind SoapCalculator.compute, run without the interpreter
/// lock; refuses a closed calculator under its mutex. `output` holds output_rows(batch) x output_width() zeros.
void compute_soap(const SoapCalculator& calculator, const StructureBatch& batch, double* output,
                  const ControlHandle& control);

}  // namespace velnor
