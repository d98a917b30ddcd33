// compute_ead: convert the arguments, create the zero-filled output with the
// interpreter lock held, then run the kernel without it.
#include <vector>

#include "python/bindings.hpp"
#include "python/function_binding.hpp"
#include "symmetry/ead/ead_descriptor.hpp"

namespace velnor::python {

namespace {

py::array_t<double> compute_ead(const Int32Array& numbers, const Float64Array& positions,
                                const Float64Array& cells, const Int32Array& pbc,
                                const Int64Array& offsets, std::int32_t max_degree, double cutoff,
                                std::vector<double> eta, std::vector<double> rs,
                                ControlHandle control) {
    const OwnedBatch owned(numbers, positions, cells, pbc, offsets);
    const StructureBatch& batch = owned.view();
    EadOptions options;
    options.max_degree = max_degree;
    options.cutoff = cutoff;
    options.eta = std::move(eta);
    options.rs = std::move(rs);
    // A negative width (max_degree below -1) is left for NumPy to refuse.
    const std::int64_t width = ead_row_width(options);
    check_row_stride(width);
    return compute_into_zeros({batch.n_atoms, width}, std::move(control),
                              [&](double* data, const ControlHandle& run_control) {
                                  velnor::compute_ead(batch, options, run_control, data);
                              });
}

}  // namespace

void bind_ead(py::module_& m) {
    def_batch_function(m, "compute_ead", &compute_ead, py::arg("max_degree") = 3,
                       py::arg("cutoff") = 6.0, py::arg("eta"), py::arg("rs"),
                       py::arg("control") = py::none());
}

}  // namespace velnor::python
