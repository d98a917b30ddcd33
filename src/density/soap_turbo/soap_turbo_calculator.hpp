// The SOAP-turbo calculator: a copy of its options on a calculator frame
// (mutex and closed flag), plus the batch entry point with its
// option checks. Rows are n_atoms x feature_count, row i for batch atom i;
// atoms of non-central species keep zero rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/calculator_frame.hpp"
#include "core/compute_control.hpp"
#include "core/neighbor_blocks.hpp"
#include "core/structure_batch.hpp"
#include "density/soap_turbo/soap_turbo_options.hpp"

namespace velnor {

class SoapTurboCalculator : public CalculatorFrame {
public:
    /// Takes the options as they are; nothing is checked until compute.
    explicit SoapTurboCalculator(SoapTurboOptions options) : options_(std::move(options)) {}

    std::int64_t feature_count() const;
    std::vector<std::int32_t> species() const { return options_.species; }
    const SoapTurboOptions& options() const { return options_; }

    /// Refuses a closed calculator ("SOAPTurbo calculator is closed") before
    /// taking the mutex, then runs compute_soap_turbo_batch under it.
    /// `output` holds n_atoms x `columns` zeros; `columns` = feature_count().
    void compute(const StructureBatch& batch, double* output, std::int64_t columns,
                 const ControlHandle& control) const;

private:
    SoapTurboOptions options_;
};

/// Refuses a list whose length is not `species_count`, then one with a
/// non-finite entry ("SOAPTurbo <name> must ...").
void check_soap_turbo_species_values(std::size_t species_count, const std::vector<double>& values,
                                     const std::string& name);

/// The option checks in their fixed order, then the computation. `columns`
/// is the width of `output`; a width that is not the options' feature count
/// is refused before anything is written. Each structure's neighbours are
/// walked in blocks of about `max_entries` entries (the rows do not depend on it).
void compute_soap_turbo_batch(const StructureBatch& batch, const SoapTurboOptions& options,
                              double* output, std::int64_t columns, const ControlHandle& control,
                              std::size_t max_entries = kNeighborBlockEntries);

}  // namespace velnor
