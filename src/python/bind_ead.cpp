#include "python/bindings.hpp"

namespace velnor::python {

void bind_ead(py::module_&) {}

}  // namespace velnor::python
