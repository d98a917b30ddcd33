// compute_mbtr: converts the arguments, creates the zero-filled output of the
// layout's shape while the interpreter lock is held, then runs the kernel
// without the lock.
#include <memory>
#include <vector>

#include "python/bindings.hpp"
#include "python/function_binding.hpp"
#include "symmetry/mbtr/mbtr_descriptor.hpp"

namespace velnor::python {

namespace {

// Both dimensions of the output come from mbtr_output_shape, which looks at the batch and the
// completed options together, so this function does not itself choose between rows per atom and
// rows per structure.
py::array_t<double> compute_mbtr(const Int32Array& numbers, const Float64Array& positions,
                                 const Float64Array& cells, const Int32Array& pbc,
                                 const Int64Array& offsets, std::vector<std::int32_t> species,
                                 std::int32_t geometry, std::int32_t weighting,
                                 std::int32_t normalization, double grid_min, double grid_max,
                                 double grid_sigma, std::int32_t grid_n, bool normalize_gaussians,
                                 double scale, double threshold, double r_cut, double sharpness,
                                 bool local, ControlHandle control) {
    const OwnedBatch owned(numbers, positions, cells, pbc, offsets);
    const StructureBatch& batch = owned.view();
    // Every field assigned below must be in place before the shape is computed, because the shape
    // function reads this record. Setting one later could leave the array sized for other options
    // than the kernel uses.
    MbtrOptions options;
    options.species = std::move(species);
    options.geometry = geometry;
    options.weighting = weighting;
    options.normalization = normalization;
    options.grid_min = grid_min;
    options.grid_max = grid_max;
    options.grid_sigma = grid_sigma;
    options.grid_n = grid_n;
    options.normalize_gaussians = normalize_gaussians;
    options.scale = scale;
    options.threshold = threshold;
    options.r_cut = r_cut;
    options.sharpness = sharpness;
    options.local = local;

    // A negative width (negative grid_n) is left for NumPy to refuse.
    const MbtrShape shape = mbtr_output_shape(batch, options);
    // rows and width are passed on as they are, with no separate check of the width in this
    // function.
    return compute_into_zeros({shape.rows, shape.width}, std::move(control),
                              [&](double* data, const ControlHandle& run_control) {
                                  // The kernel receives the very shape that sized the array, so
                                  // the two cannot disagree on the row length. options and batch
                                  // are captured by reference and outlive the call as locals.
                                  velnor::compute_mbtr(batch, options, shape, run_control, data);
                              });
}

}  // namespace

// Only species has to be given. The names follow the C++ parameters one for one; geometry,
// weighting and normalization are neighbouring integers, so exchanging two of them would go
// unnoticed by the compiler.
void bind_mbtr(py::module_& m) {
    def_batch_function(
        m, "compute_mbtr", &compute_mbtr, py::arg("species"), py::arg("geometry") = 1,
        py::arg("weighting") = 1, py::arg("normalization") = 0, py::arg("grid_min") = 0.0,
        py::arg("grid_max") = 6.0, py::arg("grid_sigma") = 0.1, py::arg("grid_n") = 50,
        py::arg("normalize_gaussians") = true, py::arg("scale") = 0.5, py::arg("threshold") = 0.001,
        py::arg("r_cut") = 6.0, py::arg("sharpness") = 2.0, py::arg("local") = false,
        py::arg("control") = py::none());
}

}  // namespace velnor::python
