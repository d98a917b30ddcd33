// SoapTurboCalculator: converts the batch arrays, allocates the zero-filled
// n_atoms x feature_count output with the interpreter lock held, then runs the
// calculator with the lock released.
#include "density/soap_turbo/soap_turbo_calculator.hpp"
#include "python/bindings.hpp"
#include "python/calculator_binding.hpp"
#include "python/conversions.hpp"

namespace velnor::python {

void bind_soap_turbo_calculator(py::module_& m) {
    auto cls =
        begin_calculator_class<SoapTurboCalculator, SoapTurboOptions>(m, "SoapTurboCalculator");
    add_close_members(cls);
    add_compute(cls);
}

}  // namespace velnor::python
