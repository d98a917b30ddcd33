// Quad-double arithmetic: a value carried as the unevaluated sum of four
// non-overlapping float64 components in decreasing magnitude (about 212 bits),
// renormalised after every operation. Used for the exact integer Gram entries
// of the MLIP-4 linear-dependence test. Built from the error-free two-sum and
// two-product (Dekker splitting with 2^27 + 1).
#pragma once

namespace velnor {

struct Mtp4Quad {
    double c[4] = {0.0, 0.0, 0.0, 0.0};

    static Mtp4Quad from(double value) {
        Mtp4Quad q;
        q.c[0] = value;
        return q;
    }
    double approx() const { return ((c[3] + c[2]) + c[1]) + c[0]; }
};

Mtp4Quad quad_add(const Mtp4Quad& a, const Mtp4Quad& b);
Mtp4Quad quad_mul(const Mtp4Quad& a, const Mtp4Quad& b);
Mtp4Quad quad_scale(const Mtp4Quad& a, double d);
Mtp4Quad quad_div(const Mtp4Quad& a, const Mtp4Quad& b);
Mtp4Quad quad_negate(const Mtp4Quad& a);
/// |a| > threshold, deciding on c0 first and, when |c0| equals the threshold,
/// by the sign of the first non-zero later component (relative to c0's sign).
bool quad_abs_greater(const Mtp4Quad& a, double threshold);
/// |a| < threshold, by the same rule.
bool quad_abs_less(const Mtp4Quad& a, double threshold);

}  // namespace velnor
