// The six option records: a no-argument constructor and one read/write
// property per field, in declaration order. Writes are converted by pybind11's
// casters and never validated here.
#include "density/soap/soap_options.hpp"
#include "density/soap_turbo/soap_turbo_options.hpp"
#include "potentials/mtp/mtp_options.hpp"
#include "potentials/nep/nep_options.hpp"
#include "python/bindings.hpp"
#include "python/conversions.hpp"
#include "symmetry/acsf/acsf_options.hpp"
#include "symmetry/zanth_mlff/zanth_mlff_options.hpp"

namespace velnor::python {

namespace {

// Each property is a plain member assignment, so no field follows another. Writing weighting_w0,
// for example, does not set weighting_has_w0, and radial_grid, radial_weights and radial_values
// are likewise replaced one at a time. The caller has to keep such groups consistent.
void bind_soap_options(py::module_& m) {
    using O = SoapOptions;
    // A field added to SoapOptions stays invisible to Python until it gets a line here. Since the
    // class has no dynamic attributes, assigning a name that is not listed raises AttributeError,
    // which also catches misspelled options.
    py::classh<O>(m, "SoapOptions")
        .def(py::init<>())
        .def_readwrite("species", &O::species)
        .def_readwrite("r_cut", &O::r_cut)
        .def_readwrite("n_max", &O::n_max)
        .def_readwrite("l_max", &O::l_max)
        .def_readwrite("sigma", &O::sigma)
        .def_readwrite("radial_basis", &O::radial_basis)
        .def_readwrite("alphas", &O::alphas)
        .def_readwrite("betas", &O::betas)
        .def_readwrite("radial_grid", &O::radial_grid)
        .def_readwrite("radial_weights", &O::radial_weights)
        .def_readwrite("radial_values", &O::radial_values)
        .def_readwrite("weighting_function", &O::weighting_function)
        .def_readwrite("weighting_has_w0", &O::weighting_has_w0)
        .def_readwrite("weighting_has_function", &O::weighting_has_function)
        .def_readwrite("weighting_r0", &O::weighting_r0)
        .def_readwrite("weighting_c", &O::weighting_c)
        .def_readwrite("weighting_d", &O::weighting_d)
        .def_readwrite("weighting_m", &O::weighting_m)
        .def_readwrite("weighting_threshold", &O::weighting_threshold)
        .def_readwrite("weighting_w0", &O::weighting_w0)
        .def_readwrite("species_weights", &O::species_weights)
        .def_readwrite("compression", &O::compression)
        .def_readwrite("inner_average", &O::inner_average)
        .def_readwrite("outer_average", &O::outer_average)
        .def_readwrite("num_threads", &O::num_threads);
}

// The strings are the names Python code uses, while the member pointers fix the type each write is
// converted to. Renaming a C++ field therefore needs a new pointer, but the string can stay to
// keep callers working.
void bind_zanth_mlff_options(py::module_& m) {
    using O = ZANTHMlffOptions;
    // The constructor takes no arguments, so a new record starts from the initial values in the
    // C++ struct and keyword arguments are refused; callers set fields after construction.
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

// Assigning species changes that field alone. Other settings such as alpha_max or atom_sigma_r are
// neither resized nor reset, so a script that reuses a record for another species list has to
// update them itself.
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

// The parameter fields and the counts n_g2 to n_g5 are independent properties. Replacing g2_params
// leaves n_g2 at its old value, so a caller has to write both.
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

// The unnamed namespace gives this function internal linkage, which keeps it apart at link time
// from the bind_mtp_options in bind_mtp.cpp. Both register MtpOptions, and pybind11 raises an
// error when a type is registered twice, so one module may run only one of them.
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

// The same rule applies as for MtpOptions: bind_nep.cpp has a function of this name for the same
// record, and only one registration may run in a module.
void bind_nep_options(py::module_& m) {
    using O = NepOptions;
    py::classh<O>(m, "NepOptions")
        .def(py::init<>())
        .def_readwrite("model_path", &O::model_path)
        .def_readwrite("num_threads", &O::num_threads);
}

}  // namespace

// Entry point for all the records above. It must have run before Python passes a record to a bound
// function; functions bound earlier show the raw C++ type name in their docstrings. The calls do
// not depend on each other, so their order is free.
void bind_options(py::module_& m) {
    bind_soap_options(m);
    bind_zanth_mlff_options(m);
    bind_soap_turbo_options(m);
    bind_acsf_options(m);
    bind_mtp_options(m);
    bind_nep_options(m);
}

}  // namespace velnor::python
