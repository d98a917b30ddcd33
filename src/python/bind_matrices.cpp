#include "python/bindings.hpp"

namespace velnor::python {

void bind_coulomb_matrix(py::module_&) {}

void bind_matrix(py::module_&) {}

}  // namespace velnor::python
