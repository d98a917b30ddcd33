// Fuzz target: the NEP model reader through the calculator, then the
// descriptor rows of a small structure with the loaded model, once with
// per-structure graphs and once with the whole-batch graph, which must give
// the same bits. Clean errors are expected; anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "fuzz_support.hpp"
#include "potentials/nep/nep_calculator.hpp"

namespace {

// The rows of the structure with the model loaded for `num_threads`, or
// nothing when the model is not evaluated (too many species, large cutoff).
std::vector<double> rows_of(const std::string& path, std::int32_t num_threads) {
    velnor::NepOptions options;
    options.model_path = path;
    options.num_threads = num_threads;
    const velnor::NepCalculator calculator(options);
    const std::vector<std::int32_t> species = calculator.species();
    if (species.empty() || species.size() > velnor::fuzz::kMaxEvaluatedSpecies ||
        !(calculator.radial_cutoff() <= velnor::fuzz::kMaxEvaluatedCutoff) ||
        !(calculator.angular_cutoff() <= velnor::fuzz::kMaxEvaluatedCutoff)) {
        return {};
    }
    const velnor::fuzz::SmallStructure structure(species);
    std::vector<double> rows(static_cast<std::size_t>(4 * calculator.feature_count()));
    calculator.compute(structure.view(), rows.data(), std::make_shared<velnor::ComputeControl>());
    return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static velnor::fuzz::MemoryFile file;
    file.assign(data, size);
    std::vector<double> per_structure;
    try {
        per_structure = rows_of(file.path(), 1);
    } catch (const std::invalid_argument&) {
        return 0;
    } catch (const std::overflow_error&) {
        return 0;
    }
    if (per_structure.empty()) {
        return 0;
    }
    // A model that loaded and computed once must do so again.
    const std::vector<double> whole_batch = rows_of(file.path(), 2);
    if (whole_batch.size() != per_structure.size() ||
        std::memcmp(whole_batch.data(), per_structure.data(),
                    per_structure.size() * sizeof(double)) != 0) {
        std::abort();  // the graph modes disagree
    }
    return 0;
}
