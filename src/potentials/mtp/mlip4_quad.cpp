#include "potentials/mtp/mlip4_quad.hpp"

#include <cmath>

namespace velnor {
namespace {

constexpr double kSplitter = 134217729.0;  // 2^27 + 1, Dekker's splitting constant

struct Pair {
    double s;
    double e;
};

Pair two_sum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

Pair quick_two_sum(double a, double b) {
    const double s = a + b;
    return {s, b - (s - a)};
}

void split(double a, double& hi, double& lo) {
    const double t = a * kSplitter;
    hi = t - (t - a);
    lo = a - hi;
}

Pair two_product(double a, double b) {
    const double p = a * b;
    double ah;
    double al;
    double bh;
    double bl;
    split(a, ah, al);
    split(b, bh, bl);
    const double e = std::fma(al, bl, std::fma(al, bh, std::fma(ah, bl, std::fma(ah, bh, -p))));
    return {p, e};
}

// a + b + c into a sum and two error terms (largest first).
void three_sum(double& a, double& b, double& c) {
    const Pair t1 = two_sum(a, b);
    const Pair t2 = two_sum(c, t1.s);
    const Pair t3 = two_sum(t1.e, t2.e);
    a = t2.s;
    b = t3.s;
    c = t3.e;
}

// a + b + c into a sum and one error term (the rest is dropped below the last component).
void three_sum2(double& a, double& b, double c) {
    const Pair t1 = two_sum(a, b);
    const Pair t2 = two_sum(c, t1.s);
    a = t2.s;
    b = t1.e + t2.e;
}

// Five partials, largest first, into four non-overlapping components.
Mlip4Quad renormalize(double p0, double p1, double p2, double p3, double p4) {
    Pair t = quick_two_sum(p3, p4);
    double s3 = t.s;
    double e4 = t.e;
    t = quick_two_sum(p2, s3);
    double s2 = t.s;
    double e3 = t.e;
    t = quick_two_sum(p1, s2);
    double s1 = t.s;
    double e2 = t.e;
    t = quick_two_sum(p0, s1);
    const double partials[5] = {t.s, t.e, e2, e3, e4};
    Mlip4Quad out;
    int k = 0;
    double carry = partials[0];
    for (int i = 1; i < 5 && k < 4; ++i) {
        const Pair u = quick_two_sum(carry, partials[i]);
        if (u.e != 0.0) {
            out.c[k++] = u.s;
            carry = u.e;
        } else {
            carry = u.s;
        }
    }
    if (k < 4) {
        out.c[k] = carry;
    }
    return out;
}

}  // namespace

Mlip4Quad quad_add(const Mlip4Quad& a, const Mlip4Quad& b) {
    Pair s0 = two_sum(a.c[0], b.c[0]);
    Pair s1 = two_sum(a.c[1], b.c[1]);
    Pair s2 = two_sum(a.c[2], b.c[2]);
    Pair s3 = two_sum(a.c[3], b.c[3]);
    double r0 = s0.s;
    double r1 = s1.s;
    double e0 = s0.e;
    Pair u = two_sum(r1, e0);
    r1 = u.s;
    double c1 = u.e;  // carried from position 1
    double r2 = s2.s;
    double e1 = s1.e;
    three_sum(r2, e1, c1);  // r2 + e1 + c1 -> r2, e1, c1
    double r3 = s3.s;
    double e2 = s2.e;
    three_sum2(r3, e2, e1);  // r3 + e2 + e1 -> r3, e2
    const double r4 = (c1 + e2) + s3.e;
    return renormalize(r0, r1, r2, r3, r4);
}

Mlip4Quad quad_negate(const Mlip4Quad& a) {
    Mlip4Quad out;
    for (int i = 0; i < 4; ++i) {
        out.c[i] = -a.c[i];
    }
    return out;
}

Mlip4Quad quad_scale(const Mlip4Quad& a, double d) {
    const Pair p0 = two_product(a.c[0], d);
    const Pair p1 = two_product(a.c[1], d);
    const Pair p2 = two_product(a.c[2], d);
    const double p3 = a.c[3] * d;
    double r0 = p0.s;
    double r1 = p1.s;
    double r2 = p2.s;
    double r3 = p3;
    Pair u = two_sum(r1, p0.e);
    r1 = u.s;
    double e1 = u.e;
    double q2 = p1.e;
    three_sum(r2, q2, e1);
    double q3 = p2.e;
    three_sum2(r3, q3, q2);
    const double r4 = (e1 + q3);
    return renormalize(r0, r1, r2, r3, r4);
}

Mlip4Quad quad_mul(const Mlip4Quad& a, const Mlip4Quad& b) {
    // Order 0.
    const Pair p00 = two_product(a.c[0], b.c[0]);
    // Order 1.
    const Pair p01 = two_product(a.c[0], b.c[1]);
    const Pair p10 = two_product(a.c[1], b.c[0]);
    // Order 2.
    const Pair p02 = two_product(a.c[0], b.c[2]);
    const Pair p11 = two_product(a.c[1], b.c[1]);
    const Pair p20 = two_product(a.c[2], b.c[0]);
    // Order 3, plain products.
    const double q3 = ((a.c[0] * b.c[3] + a.c[1] * b.c[2]) + a.c[2] * b.c[1]) + a.c[3] * b.c[0];

    double r0 = p00.s;
    // Position 1: p00.e + p01.s + p10.s.
    double r1 = p01.s;
    double t1 = p10.s;
    double u1 = p00.e;
    three_sum(r1, t1, u1);  // r1 sum, t1 and u1 errors
    // Position 2: t1 + p01.e + p10.e + p02.s + p11.s + p20.s.
    double r2 = p02.s;
    double t2 = p11.s;
    double u2 = p20.s;
    three_sum(r2, t2, u2);
    double v2 = p01.e;
    double w2 = p10.e;
    three_sum(v2, w2, t1);  // the order-1 errors and the first carry
    Pair s = two_sum(r2, v2);
    r2 = s.s;
    // Position 3: the remaining small terms.
    const double r3 = ((((s.e + t2) + w2) + u2) + u1) + t1 + (((p02.e + p11.e) + p20.e) + q3);
    return renormalize(r0, r1, r2, r3, 0.0);
}

Mlip4Quad quad_div(const Mlip4Quad& a, const Mlip4Quad& b) {
    double q[4];
    Mlip4Quad r = a;
    for (int i = 0; i < 4; ++i) {
        q[i] = r.c[0] / b.c[0];
        if (i < 3) {
            r = quad_add(r, quad_negate(quad_scale(b, q[i])));
        }
    }
    return renormalize(q[0], q[1], q[2], q[3], 0.0);
}

namespace {

// Sign of |a| - threshold: c0 decides, then the first non-zero later component.
int compare_abs(const Mlip4Quad& a, double threshold) {
    const double sign = a.c[0] < 0.0 ? -1.0 : 1.0;
    const double head = std::fabs(a.c[0]);
    if (head != threshold) {
        return head > threshold ? 1 : -1;
    }
    for (int i = 1; i < 4; ++i) {
        const double tail = a.c[i] * sign;
        if (tail != 0.0) {
            return tail > 0.0 ? 1 : -1;
        }
    }
    return 0;
}

}  // namespace

bool quad_abs_greater(const Mlip4Quad& a, double threshold) {
    return compare_abs(a, threshold) > 0;
}
bool quad_abs_less(const Mlip4Quad& a, double threshold) { return compare_abs(a, threshold) < 0; }

}  // namespace velnor
