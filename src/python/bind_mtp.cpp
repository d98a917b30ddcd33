#include "python/bindings.hpp"

namespace velnor::python {

void bind_mtp_calculator(py::module_&) {}

}  // namespace velnor::python
