// CancelledError (base Exception) with its translator, and ComputeControl.
// Every other native failure is translated by error_translation.cpp.
#include "core/compute_control.hpp"
#include "python/bindings.hpp"

#include <pybind11/gil_safe_call_once.h>

namespace velnor::python {

namespace {

py::gil_safe_call_once_and_store<py::object>& cancelled_error_storage() {
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<py::object> storage;
    return storage;
}

void translate_cancelled_error(std::exception_ptr error) {
    try {
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const CancelledError& cancelled) {
        py::set_error(cancelled_error_storage().get_stored(), cancelled.what());
    }
}

}  // namespace

void bind_control(py::module_& m) {
    cancelled_error_storage().call_once_and_store_result([&m]() -> py::object {
        // Creates _velnor.CancelledError (base Exception) and sets the module attribute.
        return py::exception<CancelledError>(m, "CancelledError", PyExc_Exception);
    });
    py::register_exception_translator(&translate_cancelled_error);

    py::classh<ComputeControl>(m, "ComputeControl")
        .def(py::init<>())
        .def("cancel", &ComputeControl::cancel)
        .def("cancelled", &ComputeControl::cancelled)
        .def("completed", &ComputeControl::completed)
        .def("total", &ComputeControl::total)
        .def("reset", &ComputeControl::reset);
}

}  // namespace velnor::python
