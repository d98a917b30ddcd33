#include "python/bindings.hpp"

namespace velnor::python {

void bind_nep_calculator(py::module_&) {}

}  // namespace velnor::python
