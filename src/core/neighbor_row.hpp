// One centre's row of a NeighborGraph, walked in graph order. Every row holds
// the centre's own zero-shift image at distance 0; each family leaves it out by
// one named rule (SelfRule), and reads the neighbour, its vector and distance
// of every other entry from a NeighborEntry.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/neighbor_graph.hpp"

namespace velnor {

/// Which entries of a row a family leaves out as the centre's own image.
/// Families that recognise it by distance also leave out coincident atoms and
/// their images; the tests compare exactly what each family has always compared.
struct SelfRule {
    /// Leave out the entry whose neighbour is the centre with shift (0, 0, 0).
    /// Needs a graph built with stored shifts.
    bool zero_shift = false;
    /// Keep only entries with d² > this (NaN-safe: !(d² > t) is left out).
    double above_distance_squared = -std::numeric_limits<double>::infinity();
    /// Keep only entries with sqrt(d²) > this.
    double above_distance = -std::numeric_limits<double>::infinity();
};

/// Every entry, the centre's own image included.
inline constexpr SelfRule kKeepSelfImage{};
/// Every entry but the centre's own zero-shift image.
inline constexpr SelfRule kSkipZeroShiftSelf{.zero_shift = true};
/// Every entry at a positive distance (the centre's own image and coincident atoms left out).
inline constexpr SelfRule kSkipZeroDistance{.above_distance_squared = 0.0};
/// The same, for a graph with shifts: the own image is also recognised by its shift.
inline constexpr SelfRule kSkipSelfAndZeroDistance{.zero_shift = true,
                                                   .above_distance_squared = 0.0};

/// One entry of a row.
struct NeighborEntry {
    std::int64_t index = 0;          ///< position in the graph's entry arrays
    std::int32_t atom = 0;           ///< neighbour, in the graph's view numbering
    const double* vector = nullptr;  ///< image − centre, three components
    double distance_squared = 0.0;
    const std::int32_t* shift = nullptr;  ///< the image's cell shift; null without stored shifts

    /// |image − centre|; d² is a sum of squares, so the clamp only guards the type.
    double distance() const { return std::sqrt(std::max(distance_squared, 0.0)); }
};

/// The row of `centre` under `rule`; a forward range of NeighborEntry.
class NeighborRow {
public:
    NeighborRow(const NeighborGraph& graph, std::int64_t centre, SelfRule rule)
        : graph_(&graph),
          centre_(centre),
          rule_(rule),
          begin_(graph.row_begin(centre)),
          end_(graph.row_end(centre)) {}

    class iterator {
    public:
        iterator(const NeighborRow* row, std::int64_t e) : row_(row), e_(row->next_kept(e)) {}
        NeighborEntry operator*() const { return row_->entry(e_); }
        iterator& operator++() {
            e_ = row_->next_kept(e_ + 1);
            return *this;
        }
        bool operator==(const iterator& other) const { return e_ == other.e_; }

    private:
        const NeighborRow* row_;
        std::int64_t e_;
    };

    iterator begin() const { return iterator(this, begin_); }
    iterator end() const { return iterator(this, end_); }

    /// Entries of the row before any is left out (an upper bound on the kept ones).
    std::int64_t stored() const { return end_ - begin_; }

    /// Whether entry e is the centre's own zero-shift image (needs stored shifts).
    bool is_own_image(std::int64_t e) const {
        const std::int32_t* shift = graph_->shifts.data() + 3 * e;
        return graph_->neighbors[static_cast<std::size_t>(e)] == centre_ && shift[0] == 0 &&
               shift[1] == 0 && shift[2] == 0;
    }

private:
    NeighborEntry entry(std::int64_t e) const {
        const auto u = static_cast<std::size_t>(e);
        const std::int32_t* shift =
            graph_->shifts.empty() ? nullptr : graph_->shifts.data() + 3 * u;
        return {e, graph_->neighbors[u], graph_->vectors.data() + 3 * u,
                graph_->distances_squared[u], shift};
    }

    bool left_out(std::int64_t e) const {
        const double d2 = graph_->distances_squared[static_cast<std::size_t>(e)];
        constexpr double kNoBound = -std::numeric_limits<double>::infinity();
        return (rule_.zero_shift && is_own_image(e)) || !(d2 > rule_.above_distance_squared) ||
               (rule_.above_distance != kNoBound &&
                !(std::sqrt(std::max(d2, 0.0)) > rule_.above_distance));
    }

    std::int64_t next_kept(std::int64_t e) const {
        while (e < end_ && left_out(e)) {
            ++e;
        }
        return e;
    }

    const NeighborGraph* graph_;
    std::int64_t centre_;
    SelfRule rule_;
    std::int64_t begin_;
    std::int64_t end_;
};

}  // namespace velnor
