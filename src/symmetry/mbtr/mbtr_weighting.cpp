/*
 * Weighs pairs and triples, and derives from the same options how far neighbours must be searched.
 * The two belong together: a weighting that reaches beyond mbtr_cutoff would silently lose
 * contributions.
 */
#include "symmetry/mbtr/mbtr_weighting.hpp"

#include <algorithm>
#include <cmath>

namespace velnor {

namespace {

constexpr double kMinSquaredDistance = 1e-30;  // keeps 1/d^2 finite

double exponential_weight(double length, const MbtrOptions& o) {
    // With scale 0.5 and threshold 0.001, a length of 14 gives exp(-7) = 0.0009 and is dropped. A
    // weight equal to the threshold is kept.
    const double w = std::exp(-o.scale * length);
    return w < o.threshold ? 0.0 : w;
}

double inverse_square(double d, const MbtrOptions& o) {
    return d <= o.r_cut ? 1.0 / std::max(d * d, kMinSquaredDistance) : 0.0;
}

}  // namespace

// For y = 0.5 and p = 2 this is 1 + 2 * 0.125 - 3 * 0.25 = 0.5.
double smooth_cutoff(double y, double p) {
    return std::fma(-(p + 1.0), std::pow(y, p), std::fma(p, std::pow(y, p + 1.0), 1.0));
}

double mbtr_cutoff(const MbtrOptions& o) {
    double base = 0.0;
    if (o.r_cut > 0.0) {
        base = o.r_cut;
    } else if (o.weighting == kMbtrUnity) {
        base = o.grid_max;
    }
    if (o.weighting == kMbtrExponential && o.scale > 0.0) {
        // A triangle's perimeter is at least twice either leg, so half of it bounds the search.
        // The defaults widen 6 to about 13.8 for k2 and 6.9 for k3.
        const double m = is_mbtr_k3(o.geometry) ? 0.5 : 1.0;
        const double t = -(std::log(o.threshold) * m) / o.scale;
        if (base < t) {
            base = t;
        }
    }
    return base > 0.0 ? base : o.grid_max;
}

double mbtr_smooth_leg(double d, const MbtrOptions& o) {
    return smooth_cutoff(std::clamp(d / o.r_cut, 0.0, 1.0), o.sharpness);
}

double mbtr_pair_weight(double d, const MbtrOptions& o) {
    switch (o.weighting) {
        case kMbtrExponential:
            return exponential_weight(d, o);
        case kMbtrInverseSquare:
            return inverse_square(d, o);
        case kMbtrSmoothCutoff:
            // A pair has no second leg; a leg of length 0 stands in, with factor 1 for positive p.
            return d <= o.r_cut ? mbtr_smooth_leg(d, o) * smooth_cutoff(0.0, o.sharpness) : 0.0;
        default:
            return 1.0;
    }
}

double mbtr_triple_weight(double d_ij, double d_ik, double d_jk, double leg_ij, double leg_ik,
                          const MbtrOptions& o) {
    switch (o.weighting) {
        case kMbtrExponential:
            return exponential_weight((d_ij + d_ik) + d_jk, o);
        case kMbtrInverseSquare:
            return inverse_square(d_ij, o);
        case kMbtrSmoothCutoff:
            return (d_ij <= o.r_cut && d_ik <= o.r_cut) ? leg_ij * leg_ik : 0.0;
        default:
            return 1.0;
    }
}

}  // namespace velnor
