// AcsfCalculator: converts the batch arrays, allocates the zero-filled output
// and obtains the control with the interpreter lock held, then releases the
// lock around the native compute (which takes the calculator's mutex).
#include "python/bindings.hpp"
#include "python/calculator_binding.hpp"
#include "symmetry/acsf/acsf_calculator.hpp"

namespace velnor::python {

void bind_acsf_calculator(py::module_& m) {
    auto cls = begin_calculator_class<AcsfCalculator, AcsfOptions>(m, "AcsfCalculator");
    add_close_members(cls);
    add_compute(cls);
}

}  // namespace velnor::python
