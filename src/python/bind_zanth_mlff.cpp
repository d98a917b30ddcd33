// ZANTHMlffCalculator: __init__ checks the options and builds the radial basis
// with the interpreter lock held; compute converts the batch, allocates the
// zero-filled output, then releases the lock around the native computation.
#include "python/bindings.hpp"
#include "python/calculator_binding.hpp"
#include "symmetry/zanth_mlff_calculator.hpp"

namespace velnor::python {

namespace {

py::array_t<double> compute_zanth_mlff(const ZANTHMlffCalculator& calculator,
                                       const Int32Array& numbers, const Float64Array& positions,
                                       const Float64Array& cells, const Int32Array& pbc,
                                       const Int64Array& offsets, ControlHandle control) {
    const StructureBatch batch = batch_from_arrays(numbers, positions, cells, pbc, offsets);
    py::array_t<double> output = zero_array({batch.n_atoms, calculator.feature_count()});
    const ControlHandle run_control = control_or_private(std::move(control));
    double* data = writable_data(output);
    {
        py::gil_scoped_release release;
        calculator.compute(batch, data, run_control);
    }
    return output;
}

}  // namespace

void bind_zanth_mlff_calculator(py::module_& m) {
    auto cls = begin_calculator_class<ZANTHMlffCalculator, ZANTHMlffOptions>(m, "ZANTHMlffCalculator");
    cls.def_property_readonly("radial_counts", &ZANTHMlffCalculator::radial_counts);
    add_close_members(cls);
    cls.def("compute", &compute_zanth_mlff, py::arg("numbers"), py::arg("positions"),
            py::arg("cells"), py::arg("pbc"), py::arg("offsets"), py::arg("control") = py::none());
}

}  // namespace velnor::python
