// SOAP-turbo batch driver, run after the option checks: radial bases, one
// whole-batch neighbour search, then per structure and central atom the
// expansion, full spectrum, compressed row and L2 normalisation.
// Control: reset to the batch (only when it has atoms), a test point per
// structure with skip-then-throw, one count per structure computed.
#pragma once

#include <cstdint>

#include "core/compute_control.hpp"
#include "core/structure_batch.hpp"
#include "core/structure_loop.hpp"
#include "density/soap_turbo/soap_turbo_options.hpp"

namespace velnor {

inline constexpr CalculatorContract kSoapTurboContract{ClosedCheck::before_lock, kDeferredProtocol};

/// Fills the zero-filled n_atoms x `columns` output of checked options for a batch
/// whose species were checked (the control is never empty here). Refuses, before
/// writing, a width other than the feature count and offsets that do not describe
/// the arrays.
void run_soap_turbo_batch(const StructureBatch& batch, const SoapTurboOptions& options,
                          double* output, std::int64_t columns, const ControlHandle& control);

}  // namespace velnor
