#include "python/bindings.hpp"

namespace velnor::python {

void bind_mbtr(py::module_&) {}

}  // namespace velnor::python
