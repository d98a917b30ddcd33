// Full periodic neighbour list of a batch in compressed-row form, built by a
// cell-list search over explicit periodic images, structure by structure.
// Every row holds the centre's own zero-shift image (d^2 = 0); each pair is
// listed from both sides; positions are used as given, never wrapped. A graph
// may hold the rows of a block of consecutive centres only (see
// structure_search.hpp); row_begin/row_end take the centre's view index.
#pragma once

#include <cstdint>
#include <vector>

#include "core/compute_control.hpp"
#include "core/structure_batch.hpp"

namespace velnor {

struct NeighborGraph {
    double cutoff = 0.0;
    std::int64_t first_centre = 0;          ///< view index of the centre of row 0
    std::vector<std::int64_t> offsets;      ///< one row start per centre plus the end
    std::vector<std::int32_t> neighbors;    ///< neighbour atom index, view numbering
    std::vector<std::int32_t> shifts;       ///< 3 per entry, only when requested
    std::vector<double> vectors;            ///< 3 per entry: image - centre
    std::vector<double> distances_squared;  ///< 1 per entry

    /// First entry of `centre`'s row (view numbering).
    std::int64_t row_begin(std::int64_t centre) const {
        return offsets[static_cast<std::size_t>(centre - first_centre)];
    }
    /// One past the last entry of `centre`'s row.
    std::int64_t row_end(std::int64_t centre) const {
        return offsets[static_cast<std::size_t>(centre - first_centre) + 1];
    }
    /// Centres whose rows the graph holds: first_centre ... first_centre + centres() - 1.
    std::int64_t centres() const {
        return offsets.empty() ? 0 : static_cast<std::int64_t>(offsets.size()) - 1;
    }
    /// Bytes the five arrays hold, used or not.
    std::size_t capacity_bytes() const {
        return offsets.capacity() * sizeof(std::int64_t) +
               (neighbors.capacity() + shifts.capacity()) * sizeof(std::int32_t) +
               (vectors.capacity() + distances_squared.capacity()) * sizeof(double);
    }
};

/// How the rows are written; both fills give identical arrays.
enum class NeighborFill {
    counted,   ///< a counting pass sizes the arrays, then a filling pass writes them
    one_pass,  ///< rows are appended in a single pass into growing arrays
};

/// The fill that a calculator's `num_threads` option selects: 1 is the
/// one-pass fill, every other value (0, 2 and above, negative) the counted fill.
constexpr NeighborFill neighbor_fill_for_threads(std::int64_t num_threads) {
    return num_threads == 1 ? NeighborFill::one_pass : NeighborFill::counted;
}

/// Choices of one build.
struct NeighborSearch {
    NeighborFill fill = NeighborFill::counted;
    /// Keep only the periodic images that lie strictly within the cutoff of
    /// some atom of the structure (sqrt(d2) < cutoff) before the search; the
    /// zero-shift images come first, then each other shift t as the images
    /// at (f - t) . a stored with shift -t. Off: all images in shift-major
    /// order, with only those no atom can reach left out.
    bool prune_images = false;
    bool store_shifts = true;  ///< fill `shifts`; off leaves it empty
};

/// Builds the graph of every structure of `batch` into `graph` (cleared
/// first). The search keeps an entry when its fused squared distance
/// satisfies d2 <= cutoff * cutoff (the square rounded), so a neighbour exactly
/// at the cutoff is listed. Image pruning keeps an image only when
/// sqrt(d2) < cutoff for some atom, so with pruning on an image at the cutoff
/// (to rounding) from every atom is dropped before the search could list it.
/// An empty `control` has no test points. Fails with "neighbor cutoff must be finite and
/// positive" or "cell matrix is singular", refuses offsets that do not cover
/// the arrays and non-finite positions, and throws CancelledError when the
/// control's flag is seen set.
void build_batch_neighbor_graph(NeighborGraph& graph, const StructureBatch& batch,
                                const ControlHandle& control, NeighborSearch search, double cutoff);

/// The batch-wide checks of build_batch_neighbor_graph, in its order: the
/// cutoff, the offset cover, the atom count.
void check_neighbor_search_arguments(const StructureBatch& batch, double cutoff);

/// Every refusal build_batch_neighbor_graph can give, in its order and with
/// its test points per structure (none for a batch of one structure), without
/// searching: the batch-wide checks, then each structure's cell, positions and
/// image count. A consumer that then searches structure by structure refuses
/// what, and before what, the whole-batch build would.
void check_batch_neighbor_search(const StructureBatch& batch, const ComputeControl* control,
                                 double cutoff);

}  // namespace velnor
