// Test helpers: hand-written MLIP-4 potentials written to temporary files.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "potentials/mtp/mlip4_loader.hpp"

namespace velnor::mlip4_test {

// Each member is a raw JSON fragment that text() pastes in unquoted and unchecked, so a test can
// put a value of the wrong kind or length in one place and leave the rest valid.
struct PotentialText {
    std::string radial =
        R"(["RadialBasisChebyshev", {"basis_size": 2, "mindist": 0.5, "maxdist": 4.0}])";
    std::string basis = "[[0, 0]]";
    std::string species = "[1]";
    std::string params;  // empty: 400 small coefficients
    std::string orth = "false";
    std::string pair_extra;  // extra members of the pair descriptor, with a leading comma

    // The default params cycle through seventeen values from -0.05 (i = 0) to 0.11 (i = 16).
    std::string text() const {
        std::string p = params;
        if (p.empty()) {
            p = "[";
            for (int i = 0; i < 400; ++i) {
                p += (i ? ", " : "") + std::to_string(0.01 * (i % 17) - 0.05);
            }
            p += "]";
        }
        return R"({"pair_descriptor_pot": {"species_order": )" + species + R"(, "params": )" + p +
               R"(, "radial_basis": )" + radial + pair_extra + R"(}, "mtp_basis": {"is_orth": )" +
               orth + R"(, "basis_functions": )" + basis + "}}";
    }
};

// Process id plus counter keeps names distinct between parallel test processes and between calls.
// The unnamed stream is destroyed at the end of its statement, so the content is flushed before a
// caller opens the path.
inline std::string write_temp(const std::string& content) {
    static int counter = 0;
    const std::string path = ::testing::TempDir() + "velnor_mlip4_" + std::to_string(::getpid()) +
                             "_" + std::to_string(counter++) + ".json";
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

// The file is removed on both ways out, and the bare rethrow keeps the exception's type for tests
// that check it.
inline std::shared_ptr<Mlip4Model> load_text(const std::string& content) {
    const std::string path = write_temp(content);
    std::shared_ptr<Mlip4Model> model;
    try {
        model = std::make_shared<Mlip4Model>(load_mlip4_model(path));
    } catch (...) {
        std::remove(path.c_str());
        throw;
    }
    std::remove(path.c_str());
    return model;
}

// Catches std::exception because the loader also reports std::out_of_range.
inline std::string load_error(const std::string& content) {
    try {
        load_text(content);
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

}  // namespace velnor::mlip4_test
