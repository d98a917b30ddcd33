#include "python/bindings.hpp"

namespace velnor::python {

void bind_acsf_calculator(py::module_&) {}

}  // namespace velnor::python
