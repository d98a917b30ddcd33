#include "python/error_translation.hpp"

#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <typeinfo>

#include "core/compute_control.hpp"

namespace velnor::python {

namespace {

// Sets `type` with `message` decoded as UTF-8: valid UTF-8 gives the str that
// PyErr_SetString would give, and every other byte a lone surrogate (PEP 383).
// Returns false, with MemoryError set, when no str could be made.
bool set_decoded(PyObject* type, const char* message) {
    PyObject* text = PyUnicode_DecodeUTF8(message, static_cast<Py_ssize_t>(std::strlen(message)),
                                          "surrogateescape");
    if (text == nullptr) {
        return false;
    }
    PyErr_SetObject(type, text);
    Py_DECREF(text);
    return true;
}

// set_decoded; when a nested exception was translated first, the new exception
// takes it as cause and context, as pybind11's raise_from does.
void raise_error(PyObject* type, const char* message) {
    PyObject* inner = PyErr_GetRaisedException();
    if (!set_decoded(type, message)) {
        Py_XDECREF(inner);
        return;
    }
    if (inner != nullptr) {
        PyObject* outer = PyErr_GetRaisedException();
        Py_INCREF(inner);
        PyException_SetCause(outer, inner);    // steals one reference
        PyException_SetContext(outer, inner);  // steals the other
        PyErr_SetRaisedException(outer);
    }
}

void translate(const std::exception_ptr& error);

// Translates the exception that `exception` holds nested inside it, if any.
void translate_nested(const std::exception& exception, const std::exception_ptr& error) {
    const auto* nested = dynamic_cast<const std::nested_exception*>(&exception);
    if (nested != nullptr && nested->nested_ptr() != nullptr && nested->nested_ptr() != error) {
        translate(nested->nested_ptr());
    }
}

// The Python type of one of pybind11's own builtin exceptions, or null for any
// other subclass (whose set_error may do more than set a message).
PyObject* builtin_type(const py::builtin_exception& e) {
    const std::type_info& type = typeid(e);
    if (type == typeid(py::stop_iteration))
        return PyExc_StopIteration;
    if (type == typeid(py::index_error))
        return PyExc_IndexError;
    if (type == typeid(py::key_error))
        return PyExc_KeyError;
    if (type == typeid(py::value_error))
        return PyExc_ValueError;
    if (type == typeid(py::type_error))
        return PyExc_TypeError;
    if (type == typeid(py::buffer_error))
        return PyExc_BufferError;
    if (type == typeid(py::import_error))
        return PyExc_ImportError;
    if (type == typeid(py::attribute_error))
        return PyExc_AttributeError;
    if (type == typeid(py::cast_error))
        return PyExc_RuntimeError;
    if (type == typeid(py::reference_cast_error))
        return PyExc_RuntimeError;
    return nullptr;
}

// pybind11's default mapping, in its order; only the message decoding differs.
void translate(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (py::error_already_set& e) {
        translate_nested(e, error);
        e.restore();
    } catch (const py::builtin_exception& e) {
        translate_nested(e, error);
        if (PyObject* type = builtin_type(e)) {
            PyErr_Clear();  // set_error() replaces a nested exception without chaining
            (void)set_decoded(type, e.what());
        } else {
            e.set_error();
        }
    } catch (const std::bad_alloc& e) {
        translate_nested(e, error);
        raise_error(PyExc_MemoryError, e.what());
    } catch (const std::domain_error& e) {
        translate_nested(e, error);
        raise_error(PyExc_ValueError, e.what());
    } catch (const std::invalid_argument& e) {
        translate_nested(e, error);
        raise_error(PyExc_ValueError, e.what());
    } catch (const std::length_error& e) {
        translate_nested(e, error);
        raise_error(PyExc_ValueError, e.what());
    } catch (const std::out_of_range& e) {
        translate_nested(e, error);
        raise_error(PyExc_IndexError, e.what());
    } catch (const std::range_error& e) {
        translate_nested(e, error);
        raise_error(PyExc_ValueError, e.what());
    } catch (const std::overflow_error& e) {
        translate_nested(e, error);
        raise_error(PyExc_OverflowError, e.what());
    } catch (const std::exception& e) {
        translate_nested(e, error);
        raise_error(PyExc_RuntimeError, e.what());
    } catch (const std::nested_exception& e) {
        if (e.nested_ptr() != nullptr && e.nested_ptr() != error) {
            translate(e.nested_ptr());
        }
        raise_error(PyExc_RuntimeError, "Caught an unknown nested exception!");
    } catch (...) {
        raise_error(PyExc_RuntimeError, "Caught an unknown exception!");
    }
}

void translate_module_error(std::exception_ptr error) {
    if (!error) {
        return;
    }
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError&) {
        throw;  // passed on to the CancelledError translator
    } catch (...) {
    }
    translate(error);
}

}  // namespace

void register_error_translation() {
    py::register_local_exception_translator(&translate_module_error);
}

}  // namespace velnor::python
