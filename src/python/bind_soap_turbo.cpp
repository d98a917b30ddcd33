// SoapTurboCalculator: converts the batch arrays, allocates the zero-filled
// n_atoms x feature_count output with the interpreter lock held, then runs the
// calculator with the lock released.
// SoapTurboOptions: a no-argument constructor and one read/write property per field, in
// declaration order; writes are converted by pybind11 and validated only
// where the calculator checks its record.
#include "density/soap_turbo/soap_turbo_calculator.hpp"
#include "density/soap_turbo/soap_turbo_options.hpp"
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

void bind_soap_turbo_options(py::module_& m) {
    using O = SoapTurboOptions;
    py::classh<O>(m, "SoapTurboOptions")
        .def(py::init<>())
        .def_readwrite("species", &O::species)
        .def_readwrite("alpha_max", &O::alpha_max)
        .def_readwrite("central_species", &O::central_species)
        .def_readwrite("atom_sigma_r", &O::atom_sigma_r)
        .def_readwrite("atom_sigma_r_scaling", &O::atom_sigma_r_scaling)
        .def_readwrite("atom_sigma_t", &O::atom_sigma_t)
        .def_readwrite("atom_sigma_t_scaling", &O::atom_sigma_t_scaling)
        .def_readwrite("amplitude_scaling", &O::amplitude_scaling)
        .def_readwrite("central_weight", &O::central_weight)
        .def_readwrite("l_max", &O::l_max)
        .def_readwrite("rcut_hard", &O::rcut_hard)
        .def_readwrite("rcut_soft", &O::rcut_soft)
        .def_readwrite("nf", &O::nf)
        .def_readwrite("radial_enhancement", &O::radial_enhancement)
        .def_readwrite("basis", &O::basis)
        .def_readwrite("compression", &O::compression)
        .def_readwrite("num_threads", &O::num_threads);
}

}  // namespace velnor::python
