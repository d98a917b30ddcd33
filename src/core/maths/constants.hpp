// Mathematical constants that several families share, as the exact doubles
// their results are built on. π^(3/2) and 2√π exist in two roundings each: the
// correctly rounded value, and the value of the product evaluated in double
// arithmetic (one ulp below). Each family keeps the one its results were
// defined with; unifying them would move those results by an ulp.
#pragma once

#include <numbers>

namespace velnor {

inline constexpr double kSqrt2 = std::numbers::sqrt2;        ///< 1.4142135623730951
inline constexpr double kFourPi = 4.0 * std::numbers::pi;    ///< exact: scaling by 4 rounds nothing
inline constexpr double kSqrtPi = 1.7724538509055159;        ///< √π; std::numbers has only 1/√π
inline constexpr double kPiThreeHalves = 5.568327996831708;  ///< π^(3/2), correctly rounded
/// π·√π evaluated in double arithmetic, one ulp below π^(3/2).
inline constexpr double kPiTimesSqrtPi = 5.568327996831707;
inline constexpr double kTwoSqrtPi = 3.544907701811032;  ///< 2√π, correctly rounded
/// 2·√π evaluated in double arithmetic (√π rounded first), one ulp below 2√π.
inline constexpr double kTwoTimesSqrtPi = 3.5449077018110318;

}  // namespace velnor
