/*
 * Turns converted NumPy arguments into the batch a kernel reads, and makes the zeroed arrays it
 * writes. A batch is checked on the caller's arrays first; its index-bearing parts are then copied
 * and the view is redirected to the copies. Output sizes are checked before NumPy allocates.
 */
#include "python/conversions.hpp"

#include <cstring>

#include "core/checked_size.hpp"

namespace velnor::python {

ArrayDesc describe(const py::array& array) {
    ArrayDesc desc;
    desc.data = array.data();
    desc.shape.assign(array.shape(), array.shape() + array.ndim());
    return desc;
}

OwnedBatch::OwnedBatch(const Int32Array& numbers, const Float64Array& positions,
                       const Float64Array& cells, const Int32Array& pbc, const Int64Array& offsets)
    : view_(make_structure_batch(describe(numbers), describe(positions), describe(cells),
                                 describe(pbc), describe(offsets))) {
    // Both counts come from the shapes checked in the initialiser, so they bound the copies below;
    // offsets holds one entry more than there are structures.
    const std::int64_t n = view_.n_atoms;
    const std::int64_t b = view_.n_structures;
    view_.numbers = owned_copy(numbers_, view_.numbers, n);
    view_.cells = owned_copy(cells_, view_.cells, 9 * b);
    view_.pbc = owned_copy(pbc_, view_.pbc, 3 * b);
    view_.offsets = owned_copy(offsets_, view_.offsets, b + 1);
}

py::array_t<double> zero_array(const std::vector<std::int64_t>& shape) {
    std::vector<py::ssize_t> extents(shape.begin(), shape.end());
    for (const std::int64_t extent : shape) {
        if (extent < 0) {
            return py::array_t<double>(extents);  // NumPy refuses negative dimensions itself
        }
    }
    // Every suffix product (the byte strides) must fit, even when an extent is 0.
    std::int64_t count = 1;
    std::int64_t stride = sizeof(double);
    for (auto extent = shape.rbegin(); extent != shape.rend(); ++extent) {
        // Walking from the last extent exposes overflow that a zero would hide: for {0, 2^61} the
        // count ends at 0, but the stride 8 * 2^61 is refused.
        count = checked_mul(count, *extent, "output array");
        stride = checked_mul(stride, *extent, "output array");
    }
    check_memory_budget(count, sizeof(double), "output array");
    py::array_t<double> array(extents);
    if (count > 0) {
        std::memset(array.mutable_data(), 0, static_cast<std::size_t>(count) * sizeof(double));
    }
    return array;
}

}  // namespace velnor::python
