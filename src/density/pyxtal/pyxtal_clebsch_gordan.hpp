// Clebsch-Gordan coefficients <j1/2 m1'; j2/2 m2' | j/2 m1'+m2'> with doubled
// angular momenta and 0-based projection indices m1 = 0 ... j1, m2 = 0 ... j2
// (m1' = (2 m1 - j1)/2, m2' = (2 m2 - j2)/2), by the Racah sum (DLMF 34.3.1
// with the 3j-to-CG factor); factorials are Gamma(n + 1). Zero when the
// projections do not add up to an allowed m.
#pragma once

#include <cstdint>

namespace velnor {

double clebsch_gordan(std::int32_t j1, std::int32_t j2, std::int32_t j, std::int32_t m1,
                      std::int32_t m2);

}  // namespace velnor
