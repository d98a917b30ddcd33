// Registration functions of the module, called by define_module in the order
// of the Python surface: the control, the module functions, the calculators,
// then the option records. Each family's file defines its own.
#pragma once

#include <pybind11/pybind11.h>

namespace velnor::python {

namespace py = pybind11;

void define_module(py::module_& m);

void bind_control(py::module_& m);         // CancelledError, ComputeControl
void bind_neighbor_graph(py::module_& m);  // build_neighbor_graph
void bind_coulomb_matrix(py::module_& m);  // compute_coulomb_matrix
void bind_matrix(py::module_& m);          // compute_matrix
void bind_mbtr(py::module_& m);            // compute_mbtr
void bind_ead(py::module_& m);             // compute_ead
void bind_pyxtal(py::module_& m);          // compute_pyxtal
void bind_featomic_atomic_composition(py::module_& m);
void bind_featomic_sorted_distances(py::module_& m);
void bind_featomic_neighbor_list(py::module_& m);
void bind_featomic_spherical(py::module_& m);
void bind_featomic_spherical_by_pair(py::module_& m);
void bind_soap_calculator(py::module_& m);        // SoapCalculator
void bind_soap_turbo_calculator(py::module_& m);  // SoapTurboCalculator
void bind_acsf_calculator(py::module_& m);        // AcsfCalculator
void bind_zanth_mlff_calculator(py::module_& m);  // ZANTHMlffCalculator
void bind_mtp_calculator(py::module_& m);         // MtpCalculator
void bind_nep_calculator(py::module_& m);         // NepCalculator
// The six option records, each bound in its family's file, in this order.
void bind_soap_options(py::module_& m);        // SoapOptions
void bind_zanth_mlff_options(py::module_& m);  // ZANTHMlffOptions
void bind_soap_turbo_options(py::module_& m);  // SoapTurboOptions
void bind_acsf_options(py::module_& m);        // AcsfOptions
void bind_mtp_options(py::module_& m);         // MtpOptions
void bind_nep_options(py::module_& m);         // NepOptions

}  // namespace velnor::python
