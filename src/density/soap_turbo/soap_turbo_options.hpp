// Options of the SOAP-turbo calculator: a plain record with fixed defaults.
// Checks belong to the calculator.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velnor {

struct SoapTurboOptions {
    std::vector<std::int32_t> species;
    std::vector<std::int32_t> alpha_max;
    std::vector<std::int32_t> central_species;
    std::vector<double> atom_sigma_r;
    std::vector<double> atom_sigma_r_scaling;
    std::vector<double> atom_sigma_t;
    std::vector<double> atom_sigma_t_scaling;
    std::vector<double> amplitude_scaling;
    std::vector<double> central_weight;
    std::int32_t l_max = 6;
    double rcut_hard = 5.0;
    double rcut_soft = 5.0;
    double nf = 1.0;
    std::int32_t radial_enhancement = 0;
    std::int32_t basis = 0;
    std::string compression;
    std::int32_t num_threads = 0;
};

}  // namespace velnor
