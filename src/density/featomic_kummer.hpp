// Confluent hypergeometric function 1F1(a; b; z) (Kummer's M, DLMF 13.2.2)
// for the Featomic radial integrals. z >= 0 and -8 <= z < 0: the defining
// series; z < -8: Kummer's transformation (DLMF 13.2.39) with an upward
// recurrence in the first parameter (DLMF 13.3.1) from a start near 0 or 1.
#pragma once

namespace velnor {

/// 1F1(a; b; z). Throws "Featomic radial integral overflow" when the plain
/// series becomes infinite or NaN (a NaN argument included).
double kummer_1f1(double a, double b, double z);

}  // namespace velnor
