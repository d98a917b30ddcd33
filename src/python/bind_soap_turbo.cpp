#include "python/bindings.hpp"

namespace velnor::python {

void bind_soap_turbo_calculator(py::module_&) {}

}  // namespace velnor::python
