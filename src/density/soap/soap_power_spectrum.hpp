// SOAP power spectrum: rotation-invariant contractions p_l <c[s][j], c[s'][j']>_l
// (p_l = pi sqrt(8/(2l+1)), dot over the 2l+1 orders) of one set of expansion
// coefficients, in the layout selected by the compression (0 full, 1 one
// summed block, 2 each species against the species sum, 3 same species only).
#pragma once

#include <cstdint>

#include "density/soap/soap_options.hpp"
#include "density/soap/soap_precomputed.hpp"
#include "density/soap/soap_workspace.hpp"

namespace velnor {

/// Writes exactly sizes.feature_count values into `row`. The layout's count is
/// verified before anything is written ("internal SOAP feature layout
/// mismatch"), so the writer cannot pass the row end. `species_sum` holds
/// n (L+1)^2 values for compression 2 (nullptr: a temporary is used).
void soap_power_spectrum(const SoapSizes& sizes, const SoapOptions& options,
                         const SoapPrecomputed& pre, const double* coefficients, double* row,
                         double* species_sum);

}  // namespace velnor
