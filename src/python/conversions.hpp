// Argument conversions and output arrays shared by every binding: the five
// batch arrays as row-major contiguous arrays of a forced element type, the
// batch view over them, and new zero-filled float64 outputs.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <vector>

#include "core/compute_control.hpp"
#include "core/structure_batch.hpp"

namespace velnor::python {

namespace py = pybind11;

/// NumPy's forced (unsafe) cast to a row-major contiguous array of T; the
/// caller's memory is read in place when it already has that form.
template <class T>
using InArray = py::array_t<T, py::array::c_style | py::array::forcecast>;
using Int32Array = InArray<std::int32_t>;
using Int64Array = InArray<std::int64_t>;
using Float64Array = InArray<double>;

/// Data pointer and shape of a converted array, for the Python-free kernels.
ArrayDesc describe(const py::array& array);

/// make_structure_batch over the five converted batch arrays.
StructureBatch batch_from_arrays(const Int32Array& numbers, const Float64Array& positions,
                                 const Float64Array& cells, const Int32Array& pbc,
                                 const Int64Array& offsets);

/// A new row-major float64 array of the given shape, zero-filled. The element
/// count is checked in 64-bit arithmetic before anything is allocated.
py::array_t<double> zero_array(const std::vector<std::int64_t>& shape);

/// Writable data of an output array; fails with "array is not writeable".
inline double* writable_data(py::array_t<double>& array) { return array.mutable_data(); }

}  // namespace velnor::python
