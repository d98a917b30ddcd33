#include "core/lowdin.hpp"

#include "core/errors.hpp"

namespace velnor {

void lowdin_orthonormalize(SquareMatrix&, const SquareMatrix&) {
    throw_runtime("lowdin orthonormaliser is not built yet");
}

}  // namespace velnor
