// SOAP-turbo batch entry: the row writer never runs past the output width.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "density/soap_turbo/soap_turbo_calculator.hpp"

namespace velnor {
namespace {

// Two radial functions at degree 0 give the pairs 11, 12 and 22, hence the three features the
// width test relies on.
SoapTurboOptions one_species() {
    SoapTurboOptions o;
    o.species = {1};
    o.alpha_max = {2};
    o.l_max = 0;
    o.atom_sigma_r = {0.5};
    o.atom_sigma_r_scaling = {0.0};
    o.atom_sigma_t = {0.5};
    o.atom_sigma_t_scaling = {0.0};
    o.amplitude_scaling = {0.0};
    o.central_weight = {1.0};
    return o;
}

// The batch returned by batch() points into these arrays, so the object must outlive every use of
// it.
struct OneAtom {
    std::int32_t numbers[1] = {1};
    double positions[3] = {0, 0, 0};
    double cells[9] = {12, 0, 0, 0, 12, 0, 0, 0, 12};
    std::int32_t pbc[3] = {1, 1, 1};
    std::int64_t offsets[2] = {0, 1};

    StructureBatch batch() const { return {numbers, positions, cells, pbc, offsets, 1, 1}; }
};

TEST(SoapTurboBatch, RefusesAnOutputWidthOtherThanTheFeatureCount) {
    const OneAtom atom;
    const SoapTurboCalculator calculator(one_species());
    ASSERT_EQ(calculator.feature_count(), 3);
    // Eight values leave space past the single row of three, so both an early write and an overrun
    // would change a -7.
    std::vector<double> output(8, -7.0);
    EXPECT_THROW(calculator.compute(atom.batch(), output.data(), 2, nullptr), std::runtime_error);
    for (const double value : output) {
        EXPECT_EQ(value, -7.0);
    }
    // The same call with the matching width succeeds, which shows that the width alone caused the
    // refusal.
    calculator.compute(atom.batch(), output.data(), 3, nullptr);
    EXPECT_NEAR(output[0], 0.1351893759524300, 1e-15);
    EXPECT_EQ(output[3], -7.0);  // nothing past the single row
}

TEST(SoapTurboBatch, ClosedCalculatorRefusesBeforeAnyCheck) {
    const OneAtom atom;
    // Default options, a null output and a zero width leave other checks plenty to object to.
    // Comparing the message, and not just the exception type, shows that the closed state is
    // tested first.
    SoapTurboCalculator calculator{SoapTurboOptions{}};
    calculator.close();
    try {
        calculator.compute(atom.batch(), nullptr, 0, nullptr);
        FAIL() << "a closed calculator computed";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "SOAPTurbo calculator is closed");
    }
}

}  // namespace
}  // namespace velnor
