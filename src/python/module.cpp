// The extension module _velnor: pybind11's multi-phase initialisation runs
// define_module once per interpreter; it registers the error translation, then
// the Python surface in order.
#include "python/bindings.hpp"
#include "python/error_translation.hpp"

namespace velnor::python {

void define_module(py::module_& m) {
    m.doc() = "Velnor periodic SOAP and ACSF CPU descriptors";
    register_error_translation();
    bind_control(m);
    bind_neighbor_graph(m);
    bind_coulomb_matrix(m);
    bind_matrix(m);
    bind_mbtr(m);
    bind_ead(m);
    bind_pyxtal(m);
    bind_featomic_atomic_composition(m);
    bind_featomic_sorted_distances(m);
    bind_featomic_neighbor_list(m);
    bind_featomic_spherical(m);
    bind_featomic_spherical_by_pair(m);
    bind_soap_calculator(m);
    bind_soap_turbo_calculator(m);
    bind_acsf_calculator(m);
    bind_zanth_mlff_calculator(m);
    bind_mtp_calculator(m);
    bind_nep_calculator(m);
    bind_soap_options(m);
    bind_zanth_mlff_options(m);
    bind_soap_turbo_options(m);
    bind_acsf_options(m);
    bind_mtp_options(m);
    bind_nep_options(m);
}

}  // namespace velnor::python

PYBIND11_MODULE(_velnor, m) { velnor::python::define_module(m); }
