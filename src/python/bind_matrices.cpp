// compute_coulomb_matrix and compute_matrix: convert the arguments, size and
// create the zero-filled output with the interpreter lock held, then run the
// kernel without it.
#include <string>

#include "core/checked_size.hpp"

#include "python/bindings.hpp"
#include "python/conversions.hpp"
#include "symmetry/matrices/coulomb_matrix.hpp"
#include "symmetry/matrices/matrix_descriptor.hpp"

namespace velnor::python {

namespace {

// Zero-filled (n_structures, width) output. A negative width is left for
// NumPy to refuse with its own error; a row whose byte stride would not fit
// in int64 is refused before the array (and its strides) are made.
py::array_t<double> matrix_output(std::int64_t n_structures, std::int64_t width) {
    if (width < 0) {
        return py::array_t<double>(std::vector<py::ssize_t>{n_structures, width});
    }
    (void)checked_mul(width, sizeof(double), "output row");
    return zero_array({n_structures, width});
}

py::array_t<double> compute_coulomb_matrix(const Int32Array& numbers, const Float64Array& positions,
                                           const Float64Array& cells, const Int32Array& pbc,
                                           const Int64Array& offsets, std::int64_t n_atoms_max,
                                           const std::string& permutation, double exponent,
                                           ControlHandle control) {
    const OwnedBatch owned(numbers, positions, cells, pbc, offsets);
    const StructureBatch& batch = owned.view();
    const std::int64_t width = coulomb_matrix_width(n_atoms_max, permutation);
    py::array_t<double> out = matrix_output(batch.n_structures, width);
    control = control_or_private(std::move(control));
    {
        py::gil_scoped_release release;
        double* data = writable_data(out);
        velnor::compute_coulomb_matrix(batch, n_atoms_max, permutation, exponent, control, data);
    }
    return out;
}

py::array_t<double> compute_matrix(const Int32Array& numbers, const Float64Array& positions,
                                   const Float64Array& cells, const Int32Array& pbc,
                                   const Int64Array& offsets, std::int64_t n_atoms_max,
                                   const std::string& permutation, double exponent,
                                   std::int32_t kind, double accuracy, double w, double r_cut,
                                   double g_cut, double a, ControlHandle control) {
    const OwnedBatch owned(numbers, positions, cells, pbc, offsets);
    const StructureBatch& batch = owned.view();
    const std::int64_t width = matrix_descriptor_width(n_atoms_max, permutation);
    py::array_t<double> out = matrix_output(batch.n_structures, width);
    control = control_or_private(std::move(control));
    MatrixParameters parameters;
    parameters.n_atoms_max = n_atoms_max;
    parameters.permutation = permutation;
    parameters.exponent = exponent;
    parameters.kind = kind;
    parameters.ewald = {accuracy, w, r_cut, g_cut, a};
    {
        py::gil_scoped_release release;
        double* data = writable_data(out);
        velnor::compute_matrix(batch, parameters, control, data);
    }
    return out;
}

}  // namespace

void bind_coulomb_matrix(py::module_& m) {
    m.def("compute_coulomb_matrix", &compute_coulomb_matrix, py::arg("numbers"),
          py::arg("positions"), py::arg("cells"), py::arg("pbc"), py::arg("offsets"),
          py::arg("n_atoms_max"), py::arg("permutation"), py::arg("exponent") = 2.4,
          py::arg("control") = py::none());
}

void bind_matrix(py::module_& m) {
    m.def("compute_matrix", &compute_matrix, py::arg("numbers"), py::arg("positions"),
          py::arg("cells"), py::arg("pbc"), py::arg("offsets"), py::arg("n_atoms_max"),
          py::arg("permutation"), py::arg("exponent") = 2.4, py::arg("kind") = 0,
          py::arg("accuracy") = 1e-05, py::arg("w") = 1.0, py::arg("r_cut") = 0.0,
          py::arg("g_cut") = 0.0, py::arg("a") = 0.0, py::arg("control") = py::none());
}

}  // namespace velnor::python
