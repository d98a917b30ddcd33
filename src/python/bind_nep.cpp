// NepCalculator: converts the batch arrays, allocates the zero-filled output
// and obtains the control with the interpreter lock held, then releases the
// lock around the native compute (which tests the closed flag, then takes the
// calculator's mutex).
#include "potentials/nep_calculator.hpp"
#include "python/bindings.hpp"
#include "python/calculator_binding.hpp"

namespace velnor::python {

namespace {

py::array_t<double> compute_nep(const NepCalculator& calculator, const Int32Array& numbers,
                                const Float64Array& positions, const Float64Array& cells,
                                const Int32Array& pbc, const Int64Array& offsets,
                                ControlHandle control) {
    const StructureBatch batch = batch_from_arrays(numbers, positions, cells, pbc, offsets);
    py::array_t<double> rows = zero_array({batch.n_atoms, calculator.feature_count()});
    double* data = writable_data(rows);
    const ControlHandle run_control = control_or_private(std::move(control));
    {
        py::gil_scoped_release release;
        calculator.compute(batch, data, run_control);
    }
    return rows;
}

}  // namespace

void bind_nep_calculator(py::module_& m) {
    auto cls = begin_calculator_class<NepCalculator, NepOptions>(m, "NepCalculator");
    cls.def_property_readonly("model_path", &NepCalculator::model_path);
    cls.def_property_readonly("radial_cutoff", &NepCalculator::radial_cutoff);
    cls.def_property_readonly("angular_cutoff", &NepCalculator::angular_cutoff);
    cls.def_property_readonly("n_max_radial", &NepCalculator::n_max_radial);
    cls.def_property_readonly("n_max_angular", &NepCalculator::n_max_angular);
    cls.def_property_readonly("l_max", &NepCalculator::l_max);
    add_close_members(cls);
    cls.def("compute", &compute_nep, py::arg("numbers"), py::arg("positions"), py::arg("cells"),
            py::arg("pbc"), py::arg("offsets"), py::arg("control") = py::none());
}

}  // namespace velnor::python
