#include "python/bindings.hpp"

namespace velnor::python {

void bind_soap_calculator(py::module_&) {}

}  // namespace velnor::python
