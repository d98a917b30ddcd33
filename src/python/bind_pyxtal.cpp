#include "python/bindings.hpp"

namespace velnor::python {

void bind_pyxtal(py::module_&) {}

}  // namespace velnor::python
