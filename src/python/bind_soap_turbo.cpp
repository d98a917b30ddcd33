// SoapTurboCalculator: converts the batch arrays, allocates the zero-filled
// n_atoms x feature_count output with the interpreter lock held, then runs the
// calculator with the lock released.
#include "density/soap_turbo_calculator.hpp"
#include "python/bindings.hpp"
#include "python/calculator_binding.hpp"
#include "python/conversions.hpp"

namespace velnor::python {

namespace {

py::array_t<double> compute_soap_turbo(const SoapTurboCalculator& calculator, const Int32Array& numbers,
                                       const Float64Array& positions, const Float64Array& cells,
                                       const Int32Array& pbc, const Int64Array& offsets, ControlHandle control) {
    const StructureBatch batch = batch_from_arrays(numbers, positions, cells, pbc, offsets);
    const std::int64_t columns = calculator.feature_count();
    py::array_t<double> output = zero_array({batch.n_atoms, columns});
    double* data = writable_data(output);
    const ControlHandle handle = control_or_private(std::move(control));
    {
        py::gil_scoped_release release;
        calculator.compute(batch, data, columns, handle);
    }
    return output;
}

}  // namespace

void bind_soap_turbo_calculator(py::module_& m) {
    auto cls = begin_calculator_class<SoapTurboCalculator, SoapTurboOptions>(m, "SoapTurboCalculator");
    add_close_members(cls);
    cls.def("compute", &compute_soap_turbo, py::arg("numbers"), py::arg("positions"), py::arg("cells"),
            py::arg("pbc"), py::arg("offsets"), py::arg("control") = py::none());
}

}  // namespace velnor::python
