// Options of the many-body tensor representation (MBTR): a plain record built
// from the call's arguments, and the named values of its integer selectors.
// Selectors stay plain integers; codes outside the tables are handled by the
// functions that read them (unknown geometries are refused by the layout).
#pragma once

#include <cstdint>
#include <vector>

namespace velnor {

/// Geometry codes: k1 atomic number, k2 distance / inverse distance, k3 angle
/// in degrees / cosine of the angle.
inline constexpr std::int32_t kMbtrAtomicNumber = 0;
inline constexpr std::int32_t kMbtrDistance = 1;
inline constexpr std::int32_t kMbtrInverseDistance = 2;
inline constexpr std::int32_t kMbtrAngle = 3;
inline constexpr std::int32_t kMbtrCosine = 4;

/// Weighting codes; any other code weighs like unity.
inline constexpr std::int32_t kMbtrUnity = 0;
inline constexpr std::int32_t kMbtrExponential = 1;
inline constexpr std::int32_t kMbtrInverseSquare = 2;
inline constexpr std::int32_t kMbtrSmoothCutoff = 3;

/// Normalisation codes; any other code normalises nothing.
inline constexpr std::int32_t kMbtrNoNormalization = 0;
inline constexpr std::int32_t kMbtrL2Norm = 1;
inline constexpr std::int32_t kMbtrPerAtom = 2;
inline constexpr std::int32_t kMbtrVolume = 3;

struct MbtrOptions {
    std::vector<std::int32_t> species;  ///< list position = species index, orders the blocks
    std::int32_t geometry = kMbtrDistance;
    std::int32_t weighting = kMbtrExponential;
    std::int32_t normalization = kMbtrNoNormalization;
    double grid_min = 0.0;
    double grid_max = 6.0;
    double grid_sigma = 0.1;
    std::int32_t grid_n = 50;
    bool normalize_gaussians = true;  ///< true: unit area; false: unit peak height
    double scale = 0.5;               ///< decay rate of the exponential weighting
    double threshold = 0.001;         ///< exponential weights below it count as 0
    double r_cut = 6.0;
    double sharpness = 2.0;  ///< exponent p of the smooth cutoff
    bool local = false;      ///< true: one row per atom
};

/// True for the two k2 geometries (distance, inverse distance).
inline bool is_mbtr_k2(std::int32_t geometry) {
    return geometry == kMbtrDistance || geometry == kMbtrInverseDistance;
}

/// True for the two k3 geometries (angle, cosine).
inline bool is_mbtr_k3(std::int32_t geometry) {
    return geometry == kMbtrAngle || geometry == kMbtrCosine;
}

}  // namespace velnor
