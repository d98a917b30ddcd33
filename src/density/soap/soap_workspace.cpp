/*
 * Manages the reusable memory of the expansion: a bounded hash cache of radial values and the
 * scratch arrays of a thread. A cache is first bound to its parameters with use_key; after a
 * failed find, insert returns room that the caller fills. Arrays with sizes fixed by the options
 * are set once per structure by resize_soap_workspace, while reserve_soap_slots grows those that
 * follow the slot count. Releasing oversized arrays moves the caches across, so their entries
 * survive.
 */
#include "density/soap/soap_workspace.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/checked_size.hpp"
#include "density/soap/real_solid_harmonics.hpp"

namespace velnor {

void SoapRadialCache::use_key(std::uint64_t tag, const std::vector<double>& key) {
    // The tag is a cheap first test; the byte comparison settles it, so two parameter sets with
    // colliding tags cannot share values. An empty key skips memcmp, whose pointers could then be
    // null.
    const bool same =
        tag == tag_ && key.size() == key_.size() &&
        (key.empty() || std::memcmp(key.data(), key_.data(), key.size() * sizeof(double)) == 0);
    if (!same) {
        clear();
        tag_ = tag;
        key_ = key;
    }
}

double* SoapRadialCache::insert(std::uint64_t bits, std::size_t entry_size) {
    // Entries sit back to back at multiples of one size, so a new size cannot join old ones. With
    // the default bound of 131072 and 40 values per entry, 3276 entries fit and the next insertion
    // empties the cache. An empty cache accepts even an entry larger than the bound.
    if (count_ > 0 && (entry_size != entry_size_ || (count_ + 1) * entry_size > max_values_)) {
        clear();
    }
    entry_size_ = entry_size;
    const std::size_t needed = (count_ + 1) * entry_size;
    if (needed > capacity_) {
        // Pages of the uninitialised store are touched only as entries arrive.
        const std::size_t capacity = std::max({needed, max_values_, 2 * capacity_});
        std::unique_ptr<double[]> grown(new double[capacity]);
        if (count_ > 0) {
            std::memcpy(grown.get(), store_.get(), count_ * entry_size * sizeof(double));
        }
        store_ = std::move(grown);
        capacity_ = capacity;
    }
    // Keeping at least half the slots empty guarantees that the probe loops here and in find reach
    // an empty slot. With 64 slots, the 33rd entry triggers growth to 128.
    if (2 * (count_ + 1) > slots_.size()) {
        grow_table();
    }
    std::size_t at = home(bits);
    while (slots_[at].entry != 0) {
        at = (at + 1) & mask_;
    }
    // The stored number is one-based because 0 marks an empty slot; the values themselves are
    // still unwritten when the pointer is returned.
    slots_[at] = Slot{bits, ++count_};
    return store_.get() + (count_ - 1) * entry_size;
}

void SoapRadialCache::grow_table() {
    // The capacity must stay a power of two: mask_ wraps the probe index, and shift_ leaves
    // exactly the top bits needed, 64 - 6 = 58 for 64 slots.
    const std::size_t capacity = slots_.empty() ? 64 : 2 * slots_.size();
    std::vector<Slot> old(capacity);
    old.swap(slots_);
    mask_ = capacity - 1;
    shift_ = 64 - std::countr_zero(capacity);
    // Home positions depend on shift_, so entries are placed afresh; the stored values do not
    // move.
    for (const Slot& slot : old) {
        if (slot.entry != 0) {
            std::size_t at = home(slot.key);
            while (slots_[at].entry != 0) {
                at = (at + 1) & mask_;
            }
            slots_[at] = slot;
        }
    }
}

void SoapRadialCache::clear() {
    // Memory is kept (it is bounded) so that a refill does not fault pages again.
    if (count_ == 0) {
        return;  // every slot is already empty
    }
    // The tag and key stay, so a refill under the same parameters needs no new use_key.
    std::fill(slots_.begin(), slots_.end(), Slot{});
    count_ = 0;
}

// Resizing does not clear elements that already exist, so contents from an earlier structure may
// remain and users must initialise what they accumulate into.
void resize_soap_workspace(const SoapSizes& s, SoapWorkspace& w) {
    w.m_sums.resize(static_cast<std::size_t>(checked_mul(s.n, s.harmonic_size, "SOAP workspace")));
    w.species_offsets.resize(static_cast<std::size_t>(s.species + 1));
    w.species_fill.resize(static_cast<std::size_t>(s.species));
    w.coefficients.resize(static_cast<std::size_t>(s.coefficient_count));
    if (s.species_sum) {
        w.species_sum.resize(
            static_cast<std::size_t>(checked_mul(s.n, s.harmonic_size, "SOAP workspace")));
    }
    if (s.grid_accumulator) {
        const std::int64_t count = checked_mul(
            checked_mul(s.blocks, s.harmonic_size, "SOAP workspace"), s.grid, "SOAP workspace");
        check_memory_budget(count, sizeof(double), "SOAP workspace");
        w.grid_accumulator.resize(static_cast<std::size_t>(count));
    }
    if (s.atom_spectrum) {
        w.atom_spectrum.resize(static_cast<std::size_t>(s.feature_count));
    }
}

void reserve_soap_slots(const SoapSizes& s, std::int64_t slots, SoapWorkspace& w) {
    // The harmonic and radial arrays depend on L and n as well as on the slot
    // count, so each is compared with its own need (the workspace outlives a call).
    const std::int64_t groups = slots / kHarmonicLanes + 1;
    const std::int64_t harmonics = checked_mul(
        checked_mul(groups, kHarmonicLanes, "SOAP workspace"), s.harmonic_size, "SOAP workspace");
    const std::int64_t radial =
        checked_mul(slots, checked_mul(s.n, s.l_max + 1, "SOAP workspace"), "SOAP workspace");
    const auto J = static_cast<std::size_t>(slots);
    const bool grow = J > w.dx.size() || static_cast<std::size_t>(harmonics) > w.harmonics.size() ||
                      static_cast<std::size_t>(radial) > w.gto_radial.size();
    if (!grow) {
        return;
    }
    check_memory_budget(checked_add(harmonics, radial, "SOAP workspace"), sizeof(double),
                        "SOAP workspace");
    // The arrays in this branch grow together, so the size of dx stands for them all.
    if (J > w.dx.size()) {
        for (auto* v : {&w.dx, &w.dy, &w.dz, &w.r2, &w.r, &w.weights}) {
            v->resize(J);
        }
        w.is_self.resize(J);
        w.neighbor_species.resize(J);
        w.slot_entry.resize(J);
    }
    if (static_cast<std::size_t>(harmonics) > w.harmonics.size()) {
        w.harmonics.resize(static_cast<std::size_t>(harmonics));
    }
    if (static_cast<std::size_t>(radial) > w.gto_radial.size()) {
        w.gto_radial.resize(static_cast<std::size_t>(radial));
    }
}

std::size_t SoapWorkspace::array_capacity_bytes() const {
    std::size_t bytes = 0;
    // Capacity is counted instead of size because a vector resized downwards keeps its storage. An
    // array added to the workspace must be listed here to count towards the limit.
    for (const auto* v :
         {&harmonics, &dx, &dy, &dz, &r2, &r, &weights, &gto_radial, &grid_accumulator, &m_sums,
          &exponentials, &coefficients, &species_sum, &atom_spectrum, &structure_sum}) {
        bytes += v->capacity() * sizeof(double);
    }
    bytes += is_self.capacity() * sizeof(std::uint8_t);
    bytes += (neighbor_species.capacity() + structure_species.capacity()) * sizeof(std::int32_t);
    bytes += slot_entry.capacity() * sizeof(std::int64_t);
    bytes += (species_offsets.capacity() + species_fill.capacity()) * sizeof(std::uint64_t);
    return bytes;
}

void SoapWorkspace::release_arrays_if_large() {
    if (array_capacity_bytes() <= kKeptBytes) {
        return;
    }
    // Assigning a fresh workspace frees the old storage, which clearing the vectors would not.
    // Pointers into the arrays become invalid.
    SoapWorkspace fresh;
    fresh.grid_cache = std::move(grid_cache);
    fresh.gto_cache = std::move(gto_cache);
    *this = std::move(fresh);
}

SoapWorkspace& thread_soap_workspace() {
    thread_local SoapWorkspace workspace;
    return workspace;
}

SoapWorkspace& single_structure_soap_workspace() {
    thread_local SoapWorkspace workspace;
    return workspace;
}

}  // namespace velnor
