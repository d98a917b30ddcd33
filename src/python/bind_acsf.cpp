// AcsfCalculator: converts the batch arrays, allocates the zero-filled output
// and obtains the control with the interpreter lock held, then releases the
// lock around the native compute (which takes the calculator's mutex).
// AcsfOptions: a no-argument constructor and one read/write property per field, in
// declaration order; writes are converted by pybind11 and validated only
// where the calculator checks its record.
#include "python/bindings.hpp"
#include "python/calculator_binding.hpp"
#include "symmetry/acsf/acsf_calculator.hpp"
#include "symmetry/acsf/acsf_options.hpp"

namespace velnor::python {

void bind_acsf_calculator(py::module_& m) {
    auto cls = begin_calculator_class<AcsfCalculator, AcsfOptions>(m, "AcsfCalculator");
    add_close_members(cls);
    add_compute(cls);
}

void bind_acsf_options(py::module_& m) {
    using O = AcsfOptions;
    py::classh<O>(m, "AcsfOptions")
        .def(py::init<>())
        .def_readwrite("species", &O::species)
        .def_readwrite("r_cut", &O::r_cut)
        .def_readwrite("g2_params", &O::g2_params)
        .def_readwrite("g3_params", &O::g3_params)
        .def_readwrite("g4_params", &O::g4_params)
        .def_readwrite("g5_params", &O::g5_params)
        .def_readwrite("n_g2", &O::n_g2)
        .def_readwrite("n_g3", &O::n_g3)
        .def_readwrite("n_g4", &O::n_g4)
        .def_readwrite("n_g5", &O::n_g5)
        .def_readwrite("num_threads", &O::num_threads);
}

}  // namespace velnor::python
