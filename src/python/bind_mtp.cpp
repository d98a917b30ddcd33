// MtpCalculator: converts the batch arrays, allocates the zero-filled output
// and obtains the control with the interpreter lock held, then releases the
// lock around the native compute (which takes the calculator's mutex). The
// constructor reads the potential file with the lock held.
// MtpOptions: a no-argument constructor and one read/write property per field, in
// declaration order; writes are converted by pybind11 and validated only
// where the calculator checks its record.
#include "potentials/mtp/mtp_calculator.hpp"
#include "potentials/mtp/mtp_options.hpp"
#include "python/bindings.hpp"
#include "python/calculator_binding.hpp"

namespace velnor::python {

void bind_mtp_calculator(py::module_& m) {
    auto cls = begin_calculator_class<MtpCalculator, MtpOptions>(m, "MtpCalculator");
    cls.def_property_readonly("official_model", &MtpCalculator::official_model);
    cls.def_property_readonly("official_mlip4", &MtpCalculator::official_mlip4);
    cls.def_property_readonly("official_format", &MtpCalculator::official_format);
    cls.def_property_readonly("official_alpha_moment_mapping",
                              &MtpCalculator::official_alpha_moment_mapping);
    cls.def_property_readonly("official_min_dist", &MtpCalculator::official_min_dist);
    cls.def_property_readonly("official_max_dist", &MtpCalculator::official_max_dist);
    cls.def_property_readonly("official_radial_basis_size",
                              &MtpCalculator::official_radial_basis_size);
    cls.def_property_readonly("official_radial_funcs_count",
                              &MtpCalculator::official_radial_funcs_count);
    cls.def_property_readonly("official_radial_basis_type",
                              &MtpCalculator::official_radial_basis_type);
    add_close_members(cls);
    add_compute(cls);
}

void bind_mtp_options(py::module_& m) {
    using O = MtpOptions;
    py::classh<O>(m, "MtpOptions")
        .def(py::init<>())
        .def_readwrite("species", &O::species)
        .def_readwrite("potential_path", &O::potential_path)
        .def_readwrite("min_dist", &O::min_dist)
        .def_readwrite("max_dist", &O::max_dist)
        .def_readwrite("radial_basis_size", &O::radial_basis_size)
        .def_readwrite("radial_funcs_count", &O::radial_funcs_count)
        .def_readwrite("max_rank", &O::max_rank)
        .def_readwrite("num_threads", &O::num_threads);
}

}  // namespace velnor::python
