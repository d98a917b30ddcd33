// Argument conversions and output arrays shared by every binding: the five
// batch arrays as row-major contiguous arrays of a forced element type, the
// call-owned batch over them, new zero-filled float64 outputs, and vectors
// handed to NumPy without a copy.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <utility>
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

/// Copies `count` values into `storage` and returns where a view should read
/// them. An empty array keeps its own pointer (never read), so that the batch
/// checks' null test sees what it saw without the copy.
template <class T>
const T* owned_copy(std::vector<T>& storage, const T* values, std::int64_t count) {
    if (count == 0) {
        return values;
    }
    storage.assign(values, values + count);
    return storage.data();
}

/// The batch of one call. The shapes are checked as by make_structure_batch;
/// then numbers, cells, pbc and offsets are copied into storage the call owns,
/// with the interpreter lock held, because their values become indices and
/// sizes once checked and another Python thread may rewrite the caller's
/// arrays while the kernel runs without the lock. Positions are read in place
/// from the converted argument, which the caller keeps alive for the call: a
/// change to them can change numbers but never what memory is read.
class OwnedBatch {
public:
    OwnedBatch(const Int32Array& numbers, const Float64Array& positions, const Float64Array& cells,
               const Int32Array& pbc, const Int64Array& offsets);
    OwnedBatch(const OwnedBatch&) = delete;
    OwnedBatch& operator=(const OwnedBatch&) = delete;

    /// The view over the copies (and the caller's positions).
    const StructureBatch& view() const { return view_; }

private:
    std::vector<std::int32_t> numbers_;
    std::vector<double> cells_;
    std::vector<std::int32_t> pbc_;
    std::vector<std::int64_t> offsets_;
    StructureBatch view_;
};

/// A new row-major float64 array of the given shape, zero-filled. The element
/// count is checked in 64-bit arithmetic before anything is allocated.
py::array_t<double> zero_array(const std::vector<std::int64_t>& shape);

/// Hands a vector's storage to a new NumPy array without copying: the array's
/// base capsule owns the moved vector, and the vector is freed if the capsule
/// cannot be made.
template <class T>
py::array_t<T> adopt_as_array(std::vector<T>&& values, std::vector<py::ssize_t> shape) {
    auto owned = std::make_unique<std::vector<T>>(std::move(values));
    py::capsule base(owned.get(), [](void* p) { delete static_cast<std::vector<T>*>(p); });
    T* data = owned.release()->data();  // the capsule owns it from here
    return py::array_t<T>(shape, data, base);
}

/// Writable data of an output array; fails with "array is not writeable".
inline double* writable_data(py::array_t<double>& array) { return array.mutable_data(); }

}  // namespace velnor::python
