// NepCalculator: converts the batch arrays, allocates the zero-filled output
// and obtains the control with the interpreter lock held, then releases the
// lock around the native compute (which tests the closed flag, then takes the
// calculator's mutex).
// NepOptions: a no-argument constructor and one read/write property per field, in
// declaration order; writes are converted by pybind11 and validated only
// where the calculator checks its record.
#include "potentials/nep/nep_calculator.hpp"
#include "potentials/nep/nep_options.hpp"
#include "python/bindings.hpp"
#include "python/calculator_binding.hpp"

namespace velnor::python {

void bind_nep_calculator(py::module_& m) {
    auto cls = begin_calculator_class<NepCalculator, NepOptions>(m, "NepCalculator");
    cls.def_property_readonly("model_path", &NepCalculator::model_path);
    cls.def_property_readonly("radial_cutoff", &NepCalculator::radial_cutoff);
    cls.def_property_readonly("angular_cutoff", &NepCalculator::angular_cutoff);
    cls.def_property_readonly("n_max_radial", &NepCalculator::n_max_radial);
    cls.def_property_readonly("n_max_angular", &NepCalculator::n_max_angular);
    cls.def_property_readonly("l_max", &NepCalculator::l_max);
    add_close_members(cls);
    add_compute(cls);
}

void bind_nep_options(py::module_& m) {
    using O = NepOptions;
    py::classh<O>(m, "NepOptions")
        .def(py::init<>())
        .def_readwrite("model_path", &O::model_path)
        .def_readwrite("num_threads", &O::num_threads);
}

}  // namespace velnor::python
