// Scratch of the SOAP expansion: per-slot arrays of one centre, harmonics,
// coefficients, the two radial caches and the arrays of the structure being
// computed (species table, sums of averaged rows). Two per thread
// (thread-local): one for the structures of a longer batch, one for batches of
// a single structure, whose caches are emptied at the start of each call.
// Arrays are resized, never shrunk per centre or structure; caches are bounded
// and keyed by their parameters; the arrays are freed once they have grown
// past SoapWorkspace::kKeptBytes, so that a huge structure does not pin them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace velnor {

/// Radial values per exact bit pattern of a distance (r or r^2). The content
/// belongs to one parameter key (tag plus the exact parameter values); a
/// different key empties it. The store is bounded: an insertion that would
/// pass the bound first empties the cache, so repeated frames of a trajectory
/// cannot grow it without end. Values never depend on the cache.
class SoapRadialCache {
public:
    /// 2^17 float64 (1 MiB) per cache. A perfect crystal repeats a few dozen
    /// distance bit patterns, which this holds many times over; a disordered
    /// structure repeats none, and a store that stays in cache keeps the cost
    /// of its misses low.
    static constexpr std::size_t kDefaultMaxValues = std::size_t{1} << 17;

    explicit SoapRadialCache(std::size_t max_values = kDefaultMaxValues)
        : max_values_(max_values) {}

    /// Empties the cache unless it already holds values of (tag, key).
    void use_key(std::uint64_t tag, const std::vector<double>& key);
    std::uint64_t tag() const { return tag_; }

    /// The entry stored for `bits`, or nullptr.
    const double* find(std::uint64_t bits) const {
        if (count_ == 0) {
            return nullptr;
        }
        for (std::size_t at = home(bits);; at = (at + 1) & mask_) {
            const Slot& slot = slots_[at];
            if (slot.entry == 0) {
                return nullptr;
            }
            if (slot.key == bits) {
                return store_.get() + (slot.entry - 1) * entry_size_;
            }
        }
    }
    /// Room for a new entry of `entry_size` values under `bits` (not present);
    /// valid until the next insert or clear.
    double* insert(std::uint64_t bits, std::size_t entry_size);

    void clear();
    std::size_t entry_count() const { return count_; }
    std::size_t value_count() const { return count_ * entry_size_; }
    std::size_t max_values() const { return max_values_; }

private:
    std::size_t home(std::uint64_t bits) const {
        // Fibonacci hashing: the top bits of the product depend on every key bit.
        return static_cast<std::size_t>((bits * 0x9e3779b97f4a7c15ULL) >> shift_);
    }
    void grow_table();

    // Open addressing with linear probing, load factor at most 1/2; slot 0 is
    // empty, slot e + 1 names entry e of the store.
    struct Slot {
        std::uint64_t key = 0;
        std::uint64_t entry = 0;
    };
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    int shift_ = 63;
    std::size_t count_ = 0;
    std::size_t entry_size_ = 0;
    std::unique_ptr<double[]> store_;  ///< uninitialised, capacity_ values
    std::size_t capacity_ = 0;
    std::vector<double> key_;
    std::uint64_t tag_ = 0;
    std::size_t max_values_;
};

struct SoapWorkspace {
    /// Array storage kept between structures and calls (the caches, bounded on
    /// their own, are not counted): 16 MiB hold the species table of a
    /// structure of four million atoms.
    static constexpr std::size_t kKeptBytes = std::size_t{16} << 20;

    std::vector<double> harmonics;  ///< grouped lane-major, see harmonic_index
    std::vector<double> dx, dy, dz, r2, r;
    std::vector<std::uint8_t> is_self;
    std::vector<std::int32_t> neighbor_species;
    std::vector<double> weights;
    std::vector<std::int64_t> slot_entry;  ///< graph entry placed at each slot
    std::vector<double> gto_radial;        ///< slot-major: s n(L+1) + l n + k
    std::vector<double> grid_accumulator;  ///< (b (L+1)^2 + l^2 + k) G + g
    SoapRadialCache grid_cache;
    SoapRadialCache gto_cache;
    std::vector<double> m_sums;        ///< sums of one block: (l^2 + q) n + k
    std::vector<double> exponentials;  ///< the distinct exponentials of one slot
    std::vector<std::uint64_t> species_offsets;
    std::vector<std::uint64_t> species_fill;
    std::vector<double> coefficients;  ///< ((b n + j)(L+1)^2 + l^2 + k)
    std::vector<double> species_sum;
    std::vector<double> atom_spectrum;
    std::vector<std::int32_t> structure_species;  ///< species index of each atom of the structure
    std::vector<double> structure_sum;  ///< averaged rows: the structure's sum over its atoms

    /// Bytes the arrays hold, used or not (the caches left out).
    std::size_t array_capacity_bytes() const;
    /// Frees every array (the caches stay) once they hold more than kKeptBytes.
    void release_arrays_if_large();
};

/// Sizes of one SOAP computation, all checked in 64-bit arithmetic.
struct SoapSizes {
    std::int64_t species = 0;
    std::int64_t n = 0;
    std::int32_t l_max = 0;
    std::int64_t harmonic_size = 0;  ///< (L+1)^2
    std::int64_t blocks = 0;
    std::int64_t grid = 0;
    std::int64_t feature_count = 0;
    std::int64_t coefficient_count = 0;  ///< n B_c (L+1)^2
    bool species_sum = false;
    bool grid_accumulator = false;
    bool atom_spectrum = false;
};

/// Brings the fixed-size arrays to `sizes`; the caches are untouched.
void resize_soap_workspace(const SoapSizes& sizes, SoapWorkspace& workspace);

/// Sizes the per-slot arrays for `slots` slots (they only grow).
void reserve_soap_slots(const SoapSizes& sizes, std::int64_t slots, SoapWorkspace& workspace);

/// This thread's workspace for the structures of a batch of several, created
/// empty at first use, freed at thread exit.
SoapWorkspace& thread_soap_workspace();

/// This thread's workspace for batches of one structure, apart from the other
/// so that its caches can start each call empty without emptying the other's.
SoapWorkspace& single_structure_soap_workspace();

}  // namespace velnor
