// k-space radial values of the LODE expansion: the Fourier-Bessel transforms
// I(l, n)(k) = int r^2 g_n^l(r) j_l(k r) dr of the orthonormal Featomic radial
// functions (DLMF 10.47.3 with 13.10.10), stored at l nr + n.
#pragma once

#include <vector>

#include "density/featomic/featomic_radial_basis.hpp"

namespace velnor {

/// The la nr values for |k| = k from the bases of channels 0 ... la - 1.
void lode_radial_values(const std::vector<FeatomicRadialBasis>& bases, double k,
                        std::vector<double>& values);

}  // namespace velnor
