// The module's translation of native exceptions into Python exceptions: the
// same C++ types become the same Python types as under pybind11's default
// translator, but every message is decoded as UTF-8 with surrogateescape, so
// bytes that are not UTF-8 (a file name given as bytes) reach Python losslessly
// (os.fsencode gives them back) instead of failing with UnicodeDecodeError.
#pragma once

#include <pybind11/pybind11.h>

namespace velnor::python {

namespace py = pybind11;

/// Registers the translator for the functions of the module being defined
/// (a module-local translator, tried before every global one). It passes
/// CancelledError on to its own translator (bind_control).
void register_error_translation();

}  // namespace velnor::python
