// Confluent hypergeometric function 1F1(a; b; z) (Kummer's M, DLMF 13.2.2)
// for the Featomic radial integrals. z >= 0, and z < 0 where the terms hardly
// cancel: the defining series (or the polynomial when b - a is a non-positive
// integer); otherwise, to double accuracy for -z up to 1400 and beyond, the
// asymptotic expansion (DLMF 13.7.2) or Kummer's transformation (DLMF 13.2.39)
// summed in double-double arithmetic.
#pragma once

namespace velnor {

/// 1F1(a; b; z). Throws "Featomic radial integral overflow" when the plain
/// series becomes infinite or NaN (a NaN argument included), or when neither
/// method reaches a value (-z above 1400 with an expansion that does not converge).
double kummer_1f1(double a, double b, double z);

}  // namespace velnor
