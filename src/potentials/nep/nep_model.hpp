// The parsed NEP model: sizes, cutoffs, descriptor coefficients and per-feature
// scale factors of a NEP model file (versions 3 to 5). Network weights are not
// kept. Coefficients are stored twice: in file order, where the value for
// (n, k, pair p) sits at (n*(b+1) + k)*T^2 + p, and in pair order, at
// (p*(nmax+1) + n)*(b+1) + k, so that one pair's coefficients are contiguous.
// Pair p = i*T + j for a centre of type i and a neighbour of type j.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace velnor {

/// Number of optional angular blocks (4-body, 5-body, (1,1,2), (1,2,3), (2,3,3), (1,3,4)).
inline constexpr int kNepAngularFlagCount = 6;

struct NepModel {
    std::string model_path;
    std::int32_t version = 0;
    std::int32_t num_types = 0;            ///< T, 1 .. 118
    std::int32_t n_max_radial = 0;         ///< nr: nr + 1 radial features, nr <= 255
    std::int32_t n_max_angular = 0;        ///< na: na + 1 values per angular block, na <= 255
    std::int32_t basis_size_radial = 0;    ///< br: br + 1 radial basis functions, br <= 255
    std::int32_t basis_size_angular = 0;   ///< ba: ba + 1 angular basis functions, ba <= 255
    std::int32_t l_max = 0;                ///< 0 .. 8
    std::int32_t angular_block_count = 0;  ///< l_max + number of set flags
    std::array<bool, kNepAngularFlagCount> angular_flags{};
    std::int32_t descriptor_dim = 0;    ///< (nr + 1) + blocks*(na + 1), 1 .. 256
    double radial_cutoff = 0.0;         ///< largest radial type cutoff
    double angular_cutoff = 0.0;        ///< largest angular type cutoff
    std::vector<std::int32_t> species;  ///< atomic number per type, header order
    std::vector<double> type_radial_cutoffs;
    std::vector<double> type_angular_cutoffs;
    std::vector<double> radial_coefficients_raw;
    std::vector<double> angular_coefficients_raw;
    std::vector<double> radial_coefficients;                    ///< pair order
    std::vector<double> angular_coefficients;                   ///< pair order
    std::vector<double> pair_radial_cutoffs;                    ///< T*T, (rc_i + rc_j)/2
    std::vector<double> pair_angular_cutoffs;                   ///< T*T
    std::vector<double> q_scaler;                               ///< D
    std::unordered_map<std::int32_t, std::int32_t> type_index;  ///< Z -> first type of Z
};

using NepModelHandle = std::shared_ptr<const NepModel>;

}  // namespace velnor
