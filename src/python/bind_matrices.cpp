// compute_coulomb_matrix and compute_matrix: convert the arguments, size and
// create the zero-filled output with the interpreter lock held, then run the
// kernel without it.
#include <string>

#include "python/bindings.hpp"
#include "python/function_binding.hpp"
#include "symmetry/matrices/matrix_descriptor.hpp"

namespace velnor::python {

namespace {

// Each structure gives one row. The width depends on n_atoms_max and permutation alone and not on
// the batch, so structures of different sizes share one row length.
py::array_t<double> compute_coulomb_matrix(const Int32Array& numbers, const Float64Array& positions,
                                           const Float64Array& cells, const Int32Array& pbc,
                                           const Int64Array& offsets, std::int64_t n_atoms_max,
                                           const std::string& permutation, double exponent,
                                           ControlHandle control) {
    const OwnedBatch owned(numbers, positions, cells, pbc, offsets);
    const StructureBatch& batch = owned.view();
    // A negative width is left for NumPy to refuse.
    const std::int64_t width = coulomb_matrix_width(n_atoms_max, permutation);
    // Looks at the width before the array is created, so a width it refuses by throwing costs no
    // allocation.
    check_row_stride(width);
    return compute_into_zeros({batch.n_structures, width}, std::move(control),
                              [&](double* data, const ControlHandle& run_control) {
                                  // The qualifier names the kernel, since the wrapper around this
                                  // call has the same name and ordinary lookup would meet it
                                  // first. permutation refers to the std::string pybind11
                                  // converted for this call, so reading it needs no interpreter
                                  // lock.
                                  velnor::compute_coulomb_matrix(batch, n_atoms_max, permutation,
                                                                 exponent, run_control, data);
                              });
}

// Follows the same path as compute_coulomb_matrix, but gathers its settings in a MatrixOptions
// record.
py::array_t<double> compute_matrix(const Int32Array& numbers, const Float64Array& positions,
                                   const Float64Array& cells, const Int32Array& pbc,
                                   const Int64Array& offsets, std::int64_t n_atoms_max,
                                   const std::string& permutation, double exponent,
                                   std::int32_t kind, double accuracy, double w, double r_cut,
                                   double g_cut, double a, ControlHandle control) {
    const OwnedBatch owned(numbers, positions, cells, pbc, offsets);
    const StructureBatch& batch = owned.view();
    // A negative width is left for NumPy to refuse.
    const std::int64_t width = matrix_descriptor_width(n_atoms_max, permutation);
    check_row_stride(width);
    MatrixOptions parameters;
    // The record repeats the n_atoms_max and permutation that gave the width; if they differed,
    // the kernel would work to another row length than the one allocated.
    parameters.n_atoms_max = n_atoms_max;
    parameters.permutation = permutation;
    parameters.exponent = exponent;
    parameters.kind = kind;
    // Filled by position from five doubles. Swapping two of them would still compile, so the order
    // must follow the field order of the ewald member.
    parameters.ewald = {accuracy, w, r_cut, g_cut, a};
    return compute_into_zeros({batch.n_structures, width}, std::move(control),
                              [&](double* data, const ControlHandle& run_control) {
                                  velnor::compute_matrix(batch, parameters, run_control, data);
                              });
}

}  // namespace

// n_atoms_max and permutation carry no default because the row width is derived from them.
void bind_coulomb_matrix(py::module_& m) {
    def_batch_function(m, "compute_coulomb_matrix", &compute_coulomb_matrix, py::arg("n_atoms_max"),
                       py::arg("permutation"), py::arg("exponent") = 2.4,
                       py::arg("control") = py::none());
}

// The names must stay in the order of the C++ parameters: several neighbours are doubles, so a
// swap here would bind values to the wrong setting without an error.
void bind_matrix(py::module_& m) {
    def_batch_function(m, "compute_matrix", &compute_matrix, py::arg("n_atoms_max"),
                       py::arg("permutation"), py::arg("exponent") = 2.4, py::arg("kind") = 0,
                       py::arg("accuracy") = 1e-05, py::arg("w") = 1.0, py::arg("r_cut") = 0.0,
                       py::arg("g_cut") = 0.0, py::arg("a") = 0.0, py::arg("control") = py::none());
}

}  // namespace velnor::python
