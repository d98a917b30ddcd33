/*
 * Sizes the buffers of the SOAP calculation and keeps radial values between calls. The cache first
 * compares its key, dropping entries made under another one, and then hands out slices of a single
 * growing array, with an index from a bit pattern to the slice's offset. The workspace functions
 * check their larger products before resizing, and each thread gets a workspace of its own.
 */
#include "density/soap_workspace.hpp"

#include <cstring>

#include "core/checked_size.hpp"

namespace velnor {

void SoapRadialCache::use_key(std::uint64_t tag, const std::vector<double>& key) {
    // The bytes are compared, so 0.0 and -0.0 make different keys while a NaN matches an identical
    // NaN.
    const bool same = tag == tag_ && key.size() == key_.size() &&
                      (key.empty() || std::memcmp(key.data(), key_.data(), key.size() * sizeof(double)) == 0);
    if (!same) {
        clear();
        tag_ = tag;
        key_ = key;
    }
}

double* SoapRadialCache::insert(std::uint64_t bits, std::size_t entry_size) {
    // With a limit of 100 values, 90 stored and 20 wanted, everything is dropped and the new entry
    // starts at offset 0. An entry above the limit is still stored when the store is empty.
    if (!store_.empty() && store_.size() + entry_size > max_values_) {
        clear();
    }
    // The index keeps offsets because the resize may move the array; for the same reason a pointer
    // returned earlier must not be used after another insert.
    const std::size_t at = store_.size();
    store_.resize(at + entry_size);
    index_.emplace(bits, at);
    return store_.data() + at;
}

void SoapRadialCache::clear() {
    index_.clear();
    index_.rehash(0);
    store_.clear();
    store_.shrink_to_fit();
}

void resize_soap_workspace(const SoapSizes& s, SoapWorkspace& w) {
    w.m_sums.resize(static_cast<std::size_t>(checked_mul(s.n, s.harmonic_size, "SOAP workspace")));
    w.species_offsets.resize(static_cast<std::size_t>(s.species + 1));
    w.species_fill.resize(static_cast<std::size_t>(s.species));
    w.coefficients.resize(static_cast<std::size_t>(s.coefficient_count));
    if (s.species_sum) {
        w.species_sum.resize(static_cast<std::size_t>(checked_mul(s.n, s.harmonic_size, "SOAP workspace")));
    }
    if (s.grid_accumulator) {
        const std::int64_t count =
            checked_mul(checked_mul(s.blocks, s.harmonic_size, "SOAP workspace"), s.grid, "SOAP workspace");
        check_memory_budget(count, sizeof(double), "SOAP workspace");
        w.grid_accumulator.resize(static_cast<std::size_t>(count));
    }
    if (s.atom_spectrum) {
        w.atom_spectrum.resize(static_cast<std::size_t>(s.feature_count));
    }
}

void reserve_soap_slots(const SoapSizes& s, std::int64_t slots, SoapWorkspace& w) {
    if (static_cast<std::size_t>(slots) <= w.dx.size()) {
        return;
    }
    const std::int64_t harmonics = checked_mul(slots, s.harmonic_size, "SOAP workspace");
    const std::int64_t radial = checked_mul(slots, checked_mul(s.n, s.l_max + 1, "SOAP workspace"), "SOAP workspace");
    check_memory_budget(checked_add(harmonics, radial, "SOAP workspace"), sizeof(double), "SOAP workspace");
    const auto J = static_cast<std::size_t>(slots);
    for (auto* v : {&w.dx, &w.dy, &w.dz, &w.r2, &w.r, &w.weights}) {
        v->resize(J);
    }
    w.is_self.resize(J);
    w.neighbor_species.resize(J);
    w.slot_entry.resize(J);
    w.harmonics.resize(static_cast<std::size_t>(harmonics));
    w.gto_radial.resize(static_cast<std::size_t>(radial));
}

SoapWorkspace& thread_soap_workspace() {
    thread_local SoapWorkspace workspace;
    return workspace;
}

}  // namespace velnor
