// Fuzz target: the NEP model reader through the calculator, then the
// descriptor rows of a small structure with the loaded model. Clean errors
// are expected; anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "fuzz_support.hpp"
#include "potentials/nep_calculator.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static velnor::fuzz::MemoryFile file;
    file.assign(data, size);
    velnor::NepOptions options;
    options.model_path = file.path();
    options.num_threads = 1;
    try {
        const velnor::NepCalculator calculator(options);
        const std::vector<std::int32_t> species = calculator.species();
        if (species.empty() || species.size() > velnor::fuzz::kMaxEvaluatedSpecies ||
            !(calculator.radial_cutoff() <= velnor::fuzz::kMaxEvaluatedCutoff) ||
            !(calculator.angular_cutoff() <= velnor::fuzz::kMaxEvaluatedCutoff)) {
            return 0;
        }
        const velnor::fuzz::SmallStructure structure(species);
        std::vector<double> rows(static_cast<std::size_t>(4 * calculator.feature_count()));
        calculator.compute(structure.view(), rows.data(), std::make_shared<velnor::ComputeControl>());
    } catch (const std::invalid_argument&) {
    } catch (const std::overflow_error&) {
    }
    return 0;
}
