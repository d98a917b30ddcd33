// SoapCalculator: converts the arguments, allocates the zero-filled output with
// the interpreter lock held, and runs compute_soap with the lock released. The
// call's num_threads, inner_average and outer_average take no part: the
// calculator's copied options decide.
#include "density/soap/soap_calculator.hpp"
#include "python/bindings.hpp"
#include "python/calculator_binding.hpp"

namespace velnor::python {

namespace {

py::array_t<double> compute(const SoapCalculator& calculator, const Int32Array& numbers,
                            const Float64Array& positions, const Float64Array& cells,
                            const Int32Array& pbc, const Int64Array& offsets, ControlHandle control,
                            std::int32_t /*num_threads*/, bool /*inner_average*/,
                            bool /*outer_average*/) {
    const OwnedBatch owned(numbers, positions, cells, pbc, offsets);
    const StructureBatch& batch = owned.view();
    py::array_t<double> output =
        zero_array({calculator.output_rows(batch), calculator.output_width()});
    double* data = writable_data(output);
    control = control_or_private(std::move(control));
    {
        py::gil_scoped_release release;
        compute_soap(calculator, batch, data, control);
    }
    return output;
}

}  // namespace

void bind_soap_calculator(py::module_& m) {
    auto cls = begin_calculator_class<SoapCalculator, SoapOptions>(m, "SoapCalculator");
    add_close_members(cls);
    cls.def("compute", &compute, py::arg("numbers"), py::arg("positions"), py::arg("cells"),
            py::arg("pbc"), py::arg("offsets"), py::arg("control") = py::none(),
            py::arg("num_threads") = 0, py::arg("inner_average") = true,
            py::arg("outer_average") = false);
}

}  // namespace velnor::python
