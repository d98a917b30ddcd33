/*
 * Replaces a scratch that has grown too large with an empty one.
 */
#include "density/soap_turbo/soap_turbo_scratch.hpp"

namespace velnor {

void SoapTurboScratch::release_if_large() {
    if (capacity_bytes() > kKeptBytes) {
        *this = SoapTurboScratch{};
    }
}

}  // namespace velnor
