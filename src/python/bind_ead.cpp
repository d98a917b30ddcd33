// compute_ead: convert the arguments, create the zero-filled output with the
// interpreter lock held, then run the kernel without it.
#include <vector>

#include "core/checked_size.hpp"

#include "python/bindings.hpp"
#include "python/conversions.hpp"
#include "symmetry/ead/ead.hpp"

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
    const std::int64_t width = ead_row_width(options);
    // A negative width (max_degree below -1) is left for NumPy to refuse; a
    // row whose byte stride would not fit in int64 is refused first.
    if (width >= 0) {
        (void)checked_mul(width, sizeof(double), "output row");
    }
    py::array_t<double> out =
        width < 0 ? py::array_t<double>(std::vector<py::ssize_t>{batch.n_atoms, width})
                  : zero_array({batch.n_atoms, width});
    control = control_or_private(std::move(control));
    {
        py::gil_scoped_release release;
        double* data = writable_data(out);
        velnor::compute_ead(batch, options, control, data);
    }
    return out;
}

}  // namespace

void bind_ead(py::module_& m) {
    m.def("compute_ead", &compute_ead, py::arg("numbers"), py::arg("positions"), py::arg("cells"),
          py::arg("pbc"), py::arg("offsets"), py::arg("max_degree") = 3, py::arg("cutoff") = 6.0,
          py::arg("eta"), py::arg("rs"), py::arg("control") = py::none());
}

}  // namespace velnor::python
