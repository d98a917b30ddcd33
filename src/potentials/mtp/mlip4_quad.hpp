// Quad-double arithmetic: a value carried as the unevaluated sum of four
// non-overlapping float64 components in decreasing magnitude (about 212 bits),
// renormalised after every operation. Used for the exact integer Gram entries
// of the MLIP-4 linear-dependence test. Built from the error-free two-sum and
// two-product (Dekker splitting with 2^27 + 1).
#pragma once

namespace velnor {

struct Mlip4Quad {
    double c[4] = {0.0, 0.0, 0.0, 0.0};

    static Mlip4Quad from(double value) {
        Mlip4Quad q;
        q.c[0] = value;
        return q;
    }
    double approx() const { return ((c[3] + c[2]) + c[1]) + c[0]; }
};

Mlip4Quad quad_add(const Mlip4Quad& a, const Mlip4Quad& b);
Mlip4Quad quad_mul(const Mlip4Quad& a, const Mlip4Quad& b);
Mlip4Quad quad_scale(const Mlip4Quad& a, double d);
Mlip4Quad quad_div(const Mlip4Quad& a, const Mlip4Quad& b);
Mlip4Quad quad_negate(const Mlip4Quad& a);
/// |a| > threshold, deciding on c0 first and, when |c0| equals the threshold,
/// by the sign of the first non-zero later component (relative to c0's sign).
bool quad_abs_greater(const Mlip4Quad& a, double threshold);
/// |a| < threshold, by the same rule.
bool quad_abs_less(const Mlip4Quad& a, double threshold);

}  // namespace velnor
