// POSIX modules carry their resources as tables (see resources.cmake); there are no image resources.
#include "../common/backend.h"

namespace ozm::platform::detail {

std::span<const uint8_t> findImageResource(const void*, uint32_t, uint32_t) {
    return {};
}

} // namespace ozm::platform::detail
