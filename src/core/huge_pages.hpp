// Large arrays that the module fills and hands to NumPy as they are (pair
// tables, neighbour lists) are asked to be backed by transparent huge pages,
// as NumPy asks for its own large arrays: a fresh 200 MB array then costs
// about a hundred page faults instead of fifty thousand. Values never depend
// on it; where the system offers no such advice, nothing happens.
#pragma once

#include <cstddef>
#include <vector>

namespace velnor {

/// Advises huge pages for the 2 MiB-aligned part of [data, data + bytes); below 4 MiB nothing.
void advise_huge_pages(void* data, std::size_t bytes);

/// Gives `values` a capacity of at least `capacity`, advising huge pages for a new large buffer.
template <class T>
void reserve_advised(std::vector<T>& values, std::size_t capacity) {
    if (capacity <= values.capacity()) {
        return;
    }
    std::vector<T> grown;
    grown.reserve(capacity);
    advise_huge_pages(grown.data(), capacity * sizeof(T));
    grown.assign(values.begin(), values.end());
    values.swap(grown);
}

/// Makes room for `extra` more elements at the end of `values`, growing the
/// capacity by doubling (reserve_advised).
template <class T>
void reserve_for_append(std::vector<T>& values, std::size_t extra) {
    const std::size_t needed = values.size() + extra;
    if (needed > values.capacity()) {
        const std::size_t doubled = values.capacity() < 64 ? 64 : 2 * values.capacity();
        reserve_advised(values, doubled < needed ? needed : doubled);
    }
}

}  // namespace velnor
