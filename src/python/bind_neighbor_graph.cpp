// build_neighbor_graph: the full neighbour list of one periodic structure as
// five new arrays (offsets, neighbors, shifts, vectors, distances_squared).
#include <utility>
#include <vector>

#include "core/errors.hpp"
#include "core/neighbor_graph.hpp"
#include "python/bindings.hpp"
#include "python/conversions.hpp"

namespace velnor::python {

namespace {

py::tuple build_neighbor_graph(const Int32Array& numbers, const Float64Array& positions,
                               const Float64Array& cell, const Int32Array& pbc, double cutoff) {
    if (cell.ndim() != 2 || cell.shape(0) != 3 || cell.shape(1) != 3 || pbc.ndim() != 1 ||
        pbc.shape(0) != 3) {
        throw_invalid("invalid single-structure neighbor graph shapes");
    }
    if (positions.ndim() != 2 || positions.shape(1) != 3) {
        throw_invalid("invalid single-structure neighbor positions");
    }
    const py::ssize_t n_atoms = numbers.shape(0);  // IndexError "invalid axis" when 0-d
    if (positions.shape(0) != n_atoms) {
        throw_invalid("invalid single-structure neighbor positions");
    }

    // numbers, cell and pbc are copied while the lock is held, since another
    // thread may rewrite the caller's arrays during the build; positions are
    // read in place (see OwnedBatch).
    std::vector<std::int32_t> own_numbers;
    std::vector<double> own_cell;
    std::vector<std::int32_t> own_pbc;
    const std::int64_t offsets[2] = {0, n_atoms};
    StructureBatch batch;
    batch.numbers = owned_copy(own_numbers, numbers.data(), n_atoms);
    batch.positions = positions.data();
    batch.cells = owned_copy(own_cell, cell.data(), 9);
    batch.pbc = owned_copy(own_pbc, pbc.data(), 3);
    batch.offsets = offsets;
    batch.n_structures = 1;
    batch.n_atoms = n_atoms;

    NeighborGraph graph;
    {
        py::gil_scoped_release release;
        build_batch_neighbor_graph(graph, batch, ControlHandle{}, NeighborSearch{}, cutoff);
    }
    const auto entries = static_cast<py::ssize_t>(graph.neighbors.size());
    return py::make_tuple(adopt_as_array(std::move(graph.offsets), {n_atoms + 1}),
                          adopt_as_array(std::move(graph.neighbors), {entries}),
                          adopt_as_array(std::move(graph.shifts), {entries, 3}),
                          adopt_as_array(std::move(graph.vectors), {entries, 3}),
                          adopt_as_array(std::move(graph.distances_squared), {entries}));
}

}  // namespace

void bind_neighbor_graph(py::module_& m) {
    m.def("build_neighbor_graph", &build_neighbor_graph, py::arg("numbers"), py::arg("positions"),
          py::arg("cell"), py::arg("pbc"), py::arg("cutoff"));
}

}  // namespace velnor::python
