#include "python/bindings.hpp"

namespace velnor::python {

void bind_zanth_mlff_calculator(py::module_&) {}

}  // namespace velnor::python
