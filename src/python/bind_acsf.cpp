// AcsfCalculator: converts the batch arrays, allocates the zero-filled output
// and obtains the control with the interpreter lock held, then releases the
// lock around the native compute (which takes the calculator's mutex).
#include "python/bindings.hpp"
#include "python/calculator_binding.hpp"
#include "symmetry/acsf_calculator.hpp"

namespace velnor::python {

namespace {

py::array_t<double> compute_acsf(const AcsfCalculator& calculator, const Int32Array& numbers,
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

void bind_acsf_calculator(py::module_& m) {
    auto cls = begin_calculator_class<AcsfCalculator, AcsfOptions>(m, "AcsfCalculator");
    add_close_members(cls);
    cls.def("compute", &compute_acsf, py::arg("numbers"), py::arg("positions"), py::arg("cells"),
            py::arg("pbc"), py::arg("offsets"), py::arg("control") = py::none());
}

}  // namespace velnor::python
