// Members shared by the calculator classes, registered in their fixed order:
// __init__ (one positional option record, copied), feature_count, species,
// then the family's own properties, then close and closed, then compute.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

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

/// How compute sizes a calculator's output and reaches its native compute:
/// n_atoms x feature_count() rows and the member compute, which takes the row
/// width when it checks it. A family whose output differs specialises this
/// in its binding file.
template <class Calculator>
struct CalculatorCompute {
    static std::vector<std::int64_t> output_shape(const Calculator& calculator,
                                                  const StructureBatch& batch) {
        return {batch.n_atoms, calculator.feature_count()};
    }
    static void run(const Calculator& calculator, const StructureBatch& batch, double* output,
                    std::int64_t width, const ControlHandle& control) {
        if constexpr (requires { calculator.compute(batch, output, width, control); }) {
            calculator.compute(batch, output, width, control);
        } else {
            calculator.compute(batch, output, control);
        }
    }
};

/// compute of every calculator: with the interpreter lock held, converts the
/// batch, creates the zero-filled output and obtains the control; then runs
/// the native compute without the lock. Parameters after control (of the
/// types `Ignored`) are accepted and take no part.
template <class Calculator, class... Ignored>
py::array_t<double> compute_rows(const Calculator& calculator, const Int32Array& numbers,
                                 const Float64Array& positions, const Float64Array& cells,
                                 const Int32Array& pbc, const Int64Array& offsets,
                                 ControlHandle control, Ignored... /*unused*/) {
    const OwnedBatch owned(numbers, positions, cells, pbc, offsets);
    const StructureBatch& batch = owned.view();
    const std::vector<std::int64_t> shape =
        CalculatorCompute<Calculator>::output_shape(calculator, batch);
    py::array_t<double> rows = zero_array(shape);
    double* data = writable_data(rows);
    const ControlHandle run_control = control_or_private(std::move(control));
    {
        py::gil_scoped_release release;
        CalculatorCompute<Calculator>::run(calculator, batch, data, shape[1], run_control);
    }
    return rows;
}

/// Adds compute(numbers, positions, cells, pbc, offsets, control=None,
/// <extra>...); `extra` names the ignored parameters of types `Ignored`.
template <class... Ignored, class Calculator, class... Extra>
void add_compute(py::classh<Calculator>& cls, const Extra&... extra) {
    static_assert(sizeof...(Ignored) == sizeof...(Extra));
    cls.def("compute", &compute_rows<Calculator, Ignored...>, py::arg("numbers"),
            py::arg("positions"), py::arg("cells"), py::arg("pbc"), py::arg("offsets"),
            py::arg("control") = py::none(), extra...);
}

}  // namespace velnor::python
