// ZANTHMlffCalculator: __init__ checks the options and builds the radial basis
// with the interpreter lock held; compute converts the batch, allocates the
// zero-filled output, then releases the lock around the native computation.
// ZANTHMlffOptions: a no-argument constructor and one read/write property per field, in
// declaration order; writes are converted by pybind11 and validated only
// where the calculator checks its record.
#include "python/bindings.hpp"
#include "python/calculator_binding.hpp"
#include "symmetry/zanth_mlff/zanth_mlff_calculator.hpp"
#include "symmetry/zanth_mlff/zanth_mlff_options.hpp"

namespace velnor::python {

void bind_zanth_mlff_calculator(py::module_& m) {
    auto cls =
        begin_calculator_class<ZANTHMlffCalculator, ZANTHMlffOptions>(m, "ZANTHMlffCalculator");
    cls.def_property_readonly("radial_counts", &ZANTHMlffCalculator::radial_counts);
    add_close_members(cls);
    add_compute(cls);
}

void bind_zanth_mlff_options(py::module_& m) {
    using O = ZANTHMlffOptions;
    py::classh<O>(m, "ZANTHMlffOptions")
        .def(py::init<>())
        .def_readwrite("species", &O::species)
        .def_readwrite("r_cut", &O::r_cut)
        .def_readwrite("n_radial", &O::n_radial)
        .def_readwrite("l_max", &O::l_max)
        .def_readwrite("cutoff_function", &O::cutoff_function)
        .def_readwrite("include_radial", &O::include_radial)
        .def_readwrite("include_angular", &O::include_angular)
        .def_readwrite("normalize_radial", &O::normalize_radial)
        .def_readwrite("normalize_angular", &O::normalize_angular)
        .def_readwrite("super_vector", &O::super_vector)
        .def_readwrite("radial_weight", &O::radial_weight)
        .def_readwrite("angular_weight", &O::angular_weight)
        .def_readwrite("exclude_self_interaction", &O::exclude_self_interaction)
        .def_readwrite("num_threads", &O::num_threads);
}

}  // namespace velnor::python
