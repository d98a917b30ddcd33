// Options of the SOAP calculator: a plain record with fixed defaults. Checks
// belong to the calculator.
#pragma once

#include <cstdint>
#include <vector>

namespace velnor {

struct SoapOptions {
    std::vector<std::int32_t> species;
    double r_cut = 6.0;
    std::int32_t n_max = 8;
    std::int32_t l_max = 6;
    double sigma = 1.0;
    std::int32_t radial_basis = 0;
    std::vector<double> alphas;
    std::vector<double> betas;
    std::vector<double> radial_grid;
    std::vector<double> radial_weights;
    std::vector<double> radial_values;
    std::int32_t weighting_function = 0;
    bool weighting_has_w0 = false;
    bool weighting_has_function = false;
    double weighting_r0 = 1.0;
    double weighting_c = 1.0;
    double weighting_d = 0.0;
    double weighting_m = 1.0;
    double weighting_threshold = 0.01;
    double weighting_w0 = 1.0;
    std::vector<double> species_weights;
    std::int32_t compression = 0;
    bool inner_average = true;
    bool outer_average = false;
    std::int32_t num_threads = 0;
};

}  // namespace velnor
