// Members shared by the calculator classes, registered in their fixed order:
// __init__ (one positional option record, copied), feature_count, species,
// then the family's own properties, then close and closed, then compute.
#pragma once

#include <memory>

#include "python/conversions.hpp"

namespace velnor::python {

/// Registers the class with __init__, feature_count and species.
template <class Calculator, class Options>
py::classh<Calculator> begin_calculator_class(py::module_& m, const char* name) {
    py::classh<Calculator> cls(m, name);
    cls.def(py::init([](const Options& options) { return std::make_unique<Calculator>(Options(options)); }));
    cls.def_property_readonly("feature_count", &Calculator::feature_count);
    cls.def_property_readonly("species", &Calculator::species);
    return cls;
}

/// Adds close and closed; compute follows.
template <class Calculator>
void add_close_members(py::classh<Calculator>& cls) {
    cls.def("close", &Calculator::close);
    cls.def("closed", &Calculator::closed);
}

}  // namespace velnor::python
