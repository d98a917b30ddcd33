// ZANTHMlffCalculator: __init__ checks the options and builds the radial basis
// with the interpreter lock held; compute converts the batch, allocates the
// zero-filled output, then releases the lock around the native computation.
#include "python/bindings.hpp"
#include "python/calculator_binding.hpp"
#include "symmetry/zanth_mlff/zanth_mlff_calculator.hpp"

namespace velnor::python {

void bind_zanth_mlff_calculator(py::module_& m) {
    auto cls =
        begin_calculator_class<ZANTHMlffCalculator, ZANTHMlffOptions>(m, "ZANTHMlffCalculator");
    cls.def_property_readonly("radial_counts", &ZANTHMlffCalculator::radial_counts);
    add_close_members(cls);
    add_compute(cls);
}

}  // namespace velnor::python
