// compute_pyxtal: convert the arguments, create the zero-filled output with the
// interpreter lock held, then run the kernel without it.
#include <vector>

#include "density/pyxtal/pyxtal_descriptor.hpp"
#include "python/bindings.hpp"
#include "python/function_binding.hpp"

namespace velnor::python {

namespace {

// control sits in the middle of the list, between diagonal and rfac0, not at the end as in the
// other wrappers. Positional callers depend on that, so new parameters belong after
// neighbor_radii.
py::array_t<double> compute_pyxtal(const Int32Array& numbers, const Float64Array& positions,
                                   const Float64Array& cells, const Int32Array& pbc,
                                   const Int64Array& offsets, std::int32_t kind, std::int32_t n_max,
                                   std::int32_t l_max, double cutoff, double alpha, bool weight_on,
                                   bool normalize_u, double weight_scale, std::int32_t twojmax,
                                   std::int32_t diagonal, ControlHandle control, double rfac0,
                                   std::vector<double> neighbor_weights, double rmin0,
                                   double rcutfac, std::vector<double> neighbor_radii) {
    const OwnedBatch owned(numbers, positions, cells, pbc, offsets);
    const StructureBatch& batch = owned.view();
    // The feature count below is computed from this record, so all fields have to be set before it
    // is called.
    PyxtalOptions options;
    options.kind = kind;
    options.n_max = n_max;
    options.l_max = l_max;
    options.cutoff = cutoff;
    options.alpha = alpha;
    options.weight_on = weight_on;
    options.normalize_u = normalize_u;
    options.weight_scale = weight_scale;
    options.rfac0 = rfac0;
    options.rmin0 = rmin0;
    options.rcutfac = rcutfac;
    // Both vectors arrive by value and can be moved without touching the caller's lists. Their
    // lengths are not compared with anything here.
    options.neighbor_weights = std::move(neighbor_weights);
    options.neighbor_radii = std::move(neighbor_radii);
    options.twojmax = twojmax;
    options.diagonal = diagonal;
    // A negative width (l_max below -1 for kind 0) is left for NumPy to refuse.
    return compute_into_zeros({batch.n_atoms, pyxtal_feature_count(options)}, std::move(control),
                              [&](double* data, const ControlHandle& run_control) {
                                  // data comes before run_control in this kernel. The buffer holds
                                  // n_atoms times the feature count, taken from the same options
                                  // object.
                                  compute_pyxtal_batch(batch, options, data, run_control);
                              });
}

}  // namespace

// Every setting has a default, so the batch arrays alone make a valid call signature. The entries
// follow the C++ order, including control before rfac0. pybind11 turns the two empty vectors into
// Python objects once, at registration, and converts them to a fresh std::vector on each call, so
// the moves in compute_pyxtal never alter the defaults.
void bind_pyxtal(py::module_& m) {
    def_batch_function(m, "compute_pyxtal", &compute_pyxtal, py::arg("kind") = 0,
                       py::arg("n_max") = 3, py::arg("l_max") = 3, py::arg("cutoff") = 3.5,
                       py::arg("alpha") = 2.0, py::arg("weight_on") = false,
                       py::arg("normalize_u") = false, py::arg("weight_scale") = 1.0,
                       py::arg("twojmax") = 3, py::arg("diagonal") = 3,
                       py::arg("control") = py::none(), py::arg("rfac0") = 1.0,
                       py::arg("neighbor_weights") = std::vector<double>{}, py::arg("rmin0") = 0.0,
                       py::arg("rcutfac") = 1.0, py::arg("neighbor_radii") = std::vector<double>{});
}

}  // namespace velnor::python
