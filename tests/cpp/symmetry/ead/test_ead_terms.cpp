/*
 * Checks the list of exponent triples behind the EAD rows: its order, its length for a given
 * maximum degree, and the degree limit set by the factorial.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "symmetry/ead/ead_terms.hpp"

namespace velnor {
namespace {

TEST(EadTerms, OrderAndCount) {
    const std::vector<EadTerm> terms = build_ead_terms(2);
    ASSERT_EQ(terms.size(), 10u);
    // Total degree rises first; within one degree lx, then ly rises. Degrees 0, 1 and 2 hold 1 + 3
    // + 6 = 10 triples.
    const int expected[10][3] = {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}, {0, 0, 2},
                                 {0, 1, 1}, {0, 2, 0}, {1, 0, 1}, {1, 1, 0}, {2, 0, 0}};
    for (int t = 0; t < 10; ++t) {
        EXPECT_EQ(terms[t].lx, expected[t][0]);
        EXPECT_EQ(terms[t].ly, expected[t][1]);
        EXPECT_EQ(terms[t].lz, expected[t][2]);
        EXPECT_EQ(terms[t].degree, terms[t].lx + terms[t].ly + terms[t].lz);
    }
    EXPECT_EQ(ead_term_count(0), 1);
    EXPECT_EQ(ead_term_count(kMaxEadDegree), 171LL * 172 * 173 / 6);
    EXPECT_EQ(static_cast<std::int64_t>(build_ead_terms(kMaxEadDegree).size()),
              ead_term_count(kMaxEadDegree));
}

// The bound is where L! leaves the double range.
TEST(EadTerms, DegreeBoundIsTheLastFiniteFactorial) {
    // tgamma(n + 1) is n!, so 170! is finite and 171! is not.
    EXPECT_TRUE(std::isfinite(std::tgamma(kMaxEadDegree + 1.0)));
    EXPECT_FALSE(std::isfinite(std::tgamma(kMaxEadDegree + 2.0)));
}

}  // namespace
}  // namespace velnor
