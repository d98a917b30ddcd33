#include "python/bindings.hpp"

namespace velnor::python {

void bind_featomic_atomic_composition(py::module_&) {}
void bind_featomic_sorted_distances(py::module_&) {}
void bind_featomic_neighbor_list(py::module_&) {}
void bind_featomic_spherical(py::module_&) {}
void bind_featomic_spherical_by_pair(py::module_&) {}

}  // namespace velnor::python
