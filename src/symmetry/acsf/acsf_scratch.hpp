// Per-thread scratch of the ACSF kernel: the kept neighbour records of the
// current centre, the per-pair exp and angular caches of repeated G4
// parameters, and the species index of every atom of the current structure.
// Created at a thread's first use, released at thread exit; capacities are
// kept between calls (the neighbour array only grows, to the largest graph row)
// so that a stream of calls faults no new pages, until a structure leaves the
// scratch holding more than kKeptBytes: then everything is released, so that
// one huge structure does not pin its memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velnor {

/// One kept neighbour entry of the current centre.
struct AcsfNeighbor {
    double dx, dy, dz;     ///< centre -> neighbour image, as stored in the graph
    double r2;             ///< squared distance from the graph
    double r;              ///< sqrt(r2)
    double fc;             ///< cosine cutoff at r
    std::int64_t species;  ///< neighbour's species index
};

class AcsfScratch {
public:
    /// 16 MiB: the species of four million atoms, or rows of some hundred
    /// thousand neighbours.
    static constexpr std::size_t kKeptBytes = std::size_t{16} << 20;

    std::vector<AcsfNeighbor> neighbors;
    std::vector<double> eta_cache;           ///< exp(-eta_u q), one per distinct G4 eta
    std::vector<double> angular_cache;       ///< T(zeta_u, lambda_u), one per distinct pair
    std::vector<std::int32_t> atom_species;  ///< species index per atom, -1 when absent
    /// r_jk^2 per partner k < j of the current neighbour j, and
    /// the partners kept for G5 / within r_cut for G4, sized with `neighbors`.
    std::vector<double> pair_rjk2;
    std::vector<std::uint32_t> pair_kept, pair_near;

    /// Empties `neighbors` and makes sure it holds `count` records without
    /// growing: a smaller storage is replaced by one of exactly `count`. The
    /// pair buffers grow to match.
    void prepare_neighbors(std::size_t count);

    /// Releases every buffer.
    void clear();

    /// Bytes the buffers hold, used or not.
    std::size_t capacity_bytes() const;

    /// Releases every buffer when they hold more than kKeptBytes.
    void release_if_large();
};

/// The calling thread's scratch.
AcsfScratch& acsf_scratch();

/// The calling thread's scratch for one structure; at the end of the lease
/// it is released if it has grown past kKeptBytes.
class AcsfScratchLease {
public:
    AcsfScratchLease() : scratch_(acsf_scratch()) {}
    ~AcsfScratchLease() { scratch_.release_if_large(); }
    AcsfScratchLease(const AcsfScratchLease&) = delete;
    AcsfScratchLease& operator=(const AcsfScratchLease&) = delete;

    AcsfScratch& operator*() const { return scratch_; }

private:
    AcsfScratch& scratch_;
};

}  // namespace velnor
