// The system's error helpers: every check throws through these so that the
// kind of error (and so the Python exception it becomes) is chosen in one place.
// Messages are short lower-case sentences without a final full stop.
#pragma once

#include <stdexcept>
#include <string>

namespace velnor {

/// Parameter and input errors (ValueError in Python).
[[noreturn]] inline void throw_invalid(const std::string& message) {
    throw std::invalid_argument(message);
}

/// Closed calculators and internal inconsistencies (RuntimeError in Python).
[[noreturn]] inline void throw_runtime(const std::string& message) {
    throw std::runtime_error(message);
}

/// Sizes that do not fit their integer type (OverflowError in Python).
[[noreturn]] inline void throw_overflow(const std::string& message) {
    throw std::overflow_error(message);
}

}  // namespace velnor
