// SoapCalculator: converts the arguments, allocates the zero-filled output with
// the interpreter lock held, and runs compute_soap with the lock released. The
// call's num_threads, inner_average and outer_average take no part: the
// calculator's copied options decide.
// SoapOptions: a no-argument constructor and one read/write property per field, in
// declaration order; writes are converted by pybind11 and validated only
// where the calculator checks its record.
#include "density/soap/soap_calculator.hpp"
#include "density/soap/soap_options.hpp"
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

void bind_soap_options(py::module_& m) {
    using O = SoapOptions;
    py::classh<O>(m, "SoapOptions")
        .def(py::init<>())
        .def_readwrite("species", &O::species)
        .def_readwrite("r_cut", &O::r_cut)
        .def_readwrite("n_max", &O::n_max)
        .def_readwrite("l_max", &O::l_max)
        .def_readwrite("sigma", &O::sigma)
        .def_readwrite("radial_basis", &O::radial_basis)
        .def_readwrite("alphas", &O::alphas)
        .def_readwrite("betas", &O::betas)
        .def_readwrite("radial_grid", &O::radial_grid)
        .def_readwrite("radial_weights", &O::radial_weights)
        .def_readwrite("radial_values", &O::radial_values)
        .def_readwrite("weighting_function", &O::weighting_function)
        .def_readwrite("weighting_has_w0", &O::weighting_has_w0)
        .def_readwrite("weighting_has_function", &O::weighting_has_function)
        .def_readwrite("weighting_r0", &O::weighting_r0)
        .def_readwrite("weighting_c", &O::weighting_c)
        .def_readwrite("weighting_d", &O::weighting_d)
        .def_readwrite("weighting_m", &O::weighting_m)
        .def_readwrite("weighting_threshold", &O::weighting_threshold)
        .def_readwrite("weighting_w0", &O::weighting_w0)
        .def_readwrite("species_weights", &O::species_weights)
        .def_readwrite("compression", &O::compression)
        .def_readwrite("inner_average", &O::inner_average)
        .def_readwrite("outer_average", &O::outer_average)
        .def_readwrite("num_threads", &O::num_threads);
}

}  // namespace velnor::python
