// Members shared by the calculator classes, registered in their fixed order:
// __init__ (one positional option record, copied), feature_count, species,
// then the family's own properties, then close and closed, then compute.
#pragma once

#include <memory>

#include "python/conversions.hpp"

namespace velnor::python {

/// Registers the class with __init__, feature_count and species.
template <class Calculator, class Options>
py::classh<Calculator> begin_calculator_class(py::module_& m, const char* name) {
    py::classh<Calculator> cls(m, name);
    cls.def(py::init(
        [](const Options& options) { return std::make_unique<Calculator>(Options(options)); }));
    cls.def_property_readonly("feature_count", &Calculator::feature_count);
    cls.def_property_readonly("species", &Calculator::species);
    return cls;
}

/// Adds close and closed; compute follows.
template <class Calculator>
void add_close_members(py::classh<Calculator>& cls) {
    cls.def("close", &Calculator::close);
    cls.def("closed", &Calculator::closed);
}

/// compute of a calculator with one row per atom: with the interpreter lock
/// held, converts the batch, creates the zero-filled n_atoms x feature_count()
/// output and obtains the control; then runs the native compute without the
/// lock. Calculators that check the row width take it as an argument.
template <class Calculator>
py::array_t<double> compute_atom_rows(const Calculator& calculator, const Int32Array& numbers,
                                      const Float64Array& positions, const Float64Array& cells,
                                      const Int32Array& pbc, const Int64Array& offsets,
                                      ControlHandle control) {
    const OwnedBatch owned(numbers, positions, cells, pbc, offsets);
    const StructureBatch& batch = owned.view();
    const std::int64_t width = calculator.feature_count();
    py::array_t<double> rows = zero_array({batch.n_atoms, width});
    double* data = writable_data(rows);
    const ControlHandle run_control = control_or_private(std::move(control));
    {
        py::gil_scoped_release release;
        if constexpr (requires { calculator.compute(batch, data, width, run_control); }) {
            calculator.compute(batch, data, width, run_control);
        } else {
            calculator.compute(batch, data, run_control);
        }
    }
    return rows;
}

/// Adds compute(numbers, positions, cells, pbc, offsets, control=None).
template <class Calculator>
void add_atom_rows_compute(py::classh<Calculator>& cls) {
    cls.def("compute", &compute_atom_rows<Calculator>, py::arg("numbers"), py::arg("positions"),
            py::arg("cells"), py::arg("pbc"), py::arg("offsets"), py::arg("control") = py::none());
}

}  // namespace velnor::python
