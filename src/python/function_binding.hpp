// What the module functions share: the five batch arguments that open every
// signature, and the call body that makes the output and the call's control
// with the interpreter lock held, then runs the kernel without it.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/checked_size.hpp"
#include "python/conversions.hpp"

namespace velnor::python {

/// Defines m.name(numbers, positions, cells, pbc, offsets, <extra>...).
template <class Function, class... Extra>
void def_batch_function(py::module_& m, const char* name, Function&& function,
                        const Extra&... extra) {
    m.def(name, std::forward<Function>(function), py::arg("numbers"), py::arg("positions"),
          py::arg("cells"), py::arg("pbc"), py::arg("offsets"), extra...);
}

/// Obtains the call's control (a private one when None), then runs
/// kernel(control) with the interpreter lock released.
template <class Kernel>
void run_released(ControlHandle control, Kernel&& kernel) {
    const ControlHandle run_control = control_or_private(std::move(control));
    py::gil_scoped_release release;
    std::forward<Kernel>(kernel)(run_control);
}

/// The zero-filled output of `shape` (a negative extent reaches NumPy's own
/// refusal), then kernel(data, control) without the interpreter lock.
template <class Kernel>
py::array_t<double> compute_into_zeros(const std::vector<std::int64_t>& shape,
                                       ControlHandle control, Kernel&& kernel) {
    py::array_t<double> out = zero_array(shape);
    double* data = writable_data(out);
    run_released(std::move(control), [&](const ControlHandle& run_control) {
        std::forward<Kernel>(kernel)(data, run_control);
    });
    return out;
}

/// Refuses (OverflowError "output row is too large") a row of `width` doubles
/// whose byte stride would not fit in int64, before the array and its strides
/// are made; a negative width is left to zero_array.
inline void check_row_stride(std::int64_t width) {
    if (width >= 0) {
        (void)checked_mul(width, sizeof(double), "output row");
    }
}

}  // namespace velnor::python
