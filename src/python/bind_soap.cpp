// SoapCalculator: converts the arguments, allocates the zero-filled output with
// the interpreter lock held, and runs compute_soap with the lock released. The
// call's num_threads, inner_average and outer_average take no part: the
// calculator's copied options decide.
#include "density/soap/soap_calculator.hpp"
#include "python/bindings.hpp"
#include "python/calculator_binding.hpp"

namespace velnor::python {

/// One row per structure when the options average, and a width of 0 for a
/// record that its checks refuse (see SoapCalculator::output_width).
template <>
struct CalculatorCompute<SoapCalculator> {
    static std::vector<std::int64_t> output_shape(const SoapCalculator& calculator,
                                                  const StructureBatch& batch) {
        return {calculator.output_rows(batch), calculator.output_width()};
    }
    static void run(const SoapCalculator& calculator, const StructureBatch& batch, double* output,
                    std::int64_t /*width*/, const ControlHandle& control) {
        compute_soap(calculator, batch, output, control);
    }
};

void bind_soap_calculator(py::module_& m) {
    auto cls = begin_calculator_class<SoapCalculator, SoapOptions>(m, "SoapCalculator");
    add_close_members(cls);
    add_compute<std::int32_t, bool, bool>(cls, py::arg("num_threads") = 0,
                                          py::arg("inner_average") = true,
                                          py::arg("outer_average") = false);
}

}  // namespace velnor::python
