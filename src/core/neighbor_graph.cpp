#include "core/neighbor_graph.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/cell_list.hpp"
#include "core/errors.hpp"
#include "core/finite.hpp"
#include "core/periodic_images.hpp"
#include "core/structure_loop.hpp"

namespace velnor {

namespace {

// A structure's search tests the flag before each centre itself and throws
// after the pass that skipped one; the loop over structures skips and throws after.
constexpr ControlProtocol kGraphProtocol{Start::no_reset, TestPoints::per_structure_and_atom,
                                         Count::none, FinalTest::shared_flag};

// One structure's five arrays, atom indices in the searched view's numbering.
struct StructureNeighbors {
    std::vector<std::int64_t> offsets;
    std::vector<std::int32_t> neighbors;
    std::vector<std::int32_t> shifts;
    std::vector<double> vectors;
    std::vector<double> distances_squared;
};

void search_structure(StructureNeighbors& result, const StructureBatch& batch, std::int64_t s,
                      const ComputeControl* control, const NeighborSearch& search, double cutoff) {
    const bool store_shifts = search.store_shifts;
    const StructureGeometry g = structure_geometry(batch, s, cutoff);
    result.offsets.assign(static_cast<std::size_t>(g.count) + 1, 0);
    if (g.count == 0) {
        return;
    }
    const Images found =
        search.prune_images ? pruned_images(batch, g, cutoff) : unpruned_images(batch, g, cutoff);
    const ImageList& images = found.list;
    const CellList cells(images, found.bounds, found.full_count, cutoff);
    const double cutoff2 = cutoff * cutoff;
    const double* r = batch.positions + 3 * g.first;

    auto write = [&](std::size_t e, std::size_t k, double dx, double dy, double dz, double d2) {
        const std::int32_t image = cells.order[k];
        result.neighbors[e] = images.atom[image];
        if (store_shifts) {
            std::copy_n(&images.shift[3 * static_cast<std::size_t>(image)], 3,
                        &result.shifts[3 * e]);
        }
        result.vectors[3 * e] = dx;
        result.vectors[3 * e + 1] = dy;
        result.vectors[3 * e + 2] = dz;
        result.distances_squared[e] = d2;
    };
    auto resize_entries = [&](std::size_t n) {
        result.neighbors.resize(n);
        if (store_shifts) {
            result.shifts.resize(3 * n);
        }
        result.vectors.resize(3 * n);
        result.distances_squared.resize(n);
    };

    CancelLatch latch(control);
    if (search.fill == NeighborFill::one_pass) {
        std::size_t e = 0;
        for (std::int64_t k = 0; k < g.count; ++k) {
            result.offsets[k] = static_cast<std::int64_t>(e);
            if (!latch.test()) {
                const double* p = r + 3 * k;
                for_each_neighbor(cells, cutoff2, p[0], p[1], p[2],
                                  [&](std::size_t m, double dx, double dy, double dz, double d2) {
                                      if (e == result.neighbors.size()) {
                                          resize_entries(std::max<std::size_t>(2 * e, 64));
                                      }
                                      write(e++, m, dx, dy, dz, d2);
                                  });
            }
            result.offsets[k + 1] = static_cast<std::int64_t>(e);
        }
        latch.throw_if_seen();
        resize_entries(e);
        return;
    }

    // Counting pass: remembers the accepted images (sorted index) of every
    // row, so the filling pass writes them without testing candidates again.
    std::vector<std::int32_t> accepted;
    accepted.reserve(static_cast<std::size_t>(g.count) * 64);  // virtual until touched
    for (std::int64_t k = 0; k < g.count; ++k) {
        const std::size_t before = accepted.size();
        if (!latch.test()) {
            const double* p = r + 3 * k;
            for_each_neighbor(cells, cutoff2, p[0], p[1], p[2],
                              [&accepted](std::size_t m, double, double, double, double) {
                                  accepted.push_back(static_cast<std::int32_t>(m));
                              });
        }
        result.offsets[k + 1] =
            result.offsets[k] + static_cast<std::int64_t>(accepted.size() - before);
    }
    latch.throw_if_seen();
    resize_entries(accepted.size());
    for (std::int64_t k = 0; k < g.count; ++k) {
        if (latch.test()) {
            continue;
        }
        const double* p = r + 3 * k;
        for (std::int64_t e = result.offsets[k]; e < result.offsets[k + 1]; ++e) {
            const std::size_t m = static_cast<std::size_t>(accepted[e]);
            const double dx = cells.x[m] - p[0];
            const double dy = cells.y[m] - p[1];
            const double dz = cells.z[m] - p[2];
            write(static_cast<std::size_t>(e), m, dx, dy, dz, squared_length(dx, dy, dz));
        }
    }
    latch.throw_if_seen();
}

void move_into_graph(NeighborGraph& graph, StructureNeighbors& one) {
    graph.offsets = std::move(one.offsets);
    graph.neighbors = std::move(one.neighbors);
    graph.shifts = std::move(one.shifts);
    graph.vectors = std::move(one.vectors);
    graph.distances_squared = std::move(one.distances_squared);
}

void join_structures(NeighborGraph& graph, const StructureBatch& batch,
                     std::vector<StructureNeighbors>& slots, bool store_shifts) {
    for (std::int64_t s = 0; s < batch.n_structures; ++s) {
        const std::int64_t base = batch.offsets[s];
        const auto& local = slots[s].offsets;
        for (std::int64_t k = 0; k + 1 < static_cast<std::int64_t>(local.size()); ++k) {
            graph.offsets[base + k + 1] = graph.offsets[base + k] + (local[k + 1] - local[k]);
        }
    }
    const auto entries = static_cast<std::size_t>(graph.offsets[batch.n_atoms]);
    graph.neighbors.reserve(entries);
    if (store_shifts) {
        graph.shifts.reserve(3 * entries);
    }
    graph.vectors.reserve(3 * entries);
    graph.distances_squared.reserve(entries);
    for (auto& slot : slots) {
        graph.neighbors.insert(graph.neighbors.end(), slot.neighbors.begin(), slot.neighbors.end());
        if (store_shifts) {
            graph.shifts.insert(graph.shifts.end(), slot.shifts.begin(), slot.shifts.end());
        }
        graph.vectors.insert(graph.vectors.end(), slot.vectors.begin(), slot.vectors.end());
        graph.distances_squared.insert(graph.distances_squared.end(),
                                       slot.distances_squared.begin(),
                                       slot.distances_squared.end());
        slot = StructureNeighbors{};
    }
}

}  // namespace

void build_batch_neighbor_graph(NeighborGraph& graph, const StructureBatch& batch,
                                const ControlHandle& control, NeighborSearch search,
                                double cutoff) {
    if (!is_positive_finite(cutoff)) {
        throw_invalid("neighbor cutoff must be finite and positive");
    }
    check_offsets_cover_atoms(batch);
    if (batch.n_atoms > kMaxNeighborIndex) {
        throw_invalid("neighbor search supports at most 2147483647 atoms");
    }
    const ComputeControl* flag = control.get();
    try {
        graph = NeighborGraph{};
        graph.cutoff = cutoff;
        graph.offsets.assign(static_cast<std::size_t>(batch.n_atoms) + 1, 0);
        if (batch.n_structures == 0) {
            return;
        }
        if (batch.n_structures == 1) {
            StructureNeighbors one;
            search_structure(one, batch, 0, flag, search, cutoff);
            move_into_graph(graph, one);
            return;
        }
        std::vector<StructureNeighbors> slots(static_cast<std::size_t>(batch.n_structures));
        run_structure_loop<kGraphProtocol>(
            batch.n_structures, flag, [&](std::int64_t s, CancelLatch&) {
                search_structure(slots[s], batch, s, flag, search, cutoff);
            });
        join_structures(graph, batch, slots, search.store_shifts);
    } catch (...) {
        graph = NeighborGraph{};
        throw;
    }
}

}  // namespace velnor
