// The parts of the caller-memory guard that do not depend on the OS: empty and null ranges, and ranges that
// would wrap the address space, are answered here; the backend probes the pages of the rest.
#include "ozm/platform/caller_memory.h"

#include <cstdint>

#include "backend.h"

namespace ozm::platform {

bool ProbeCallerMemory(const void* p, size_t size, CallerAccess access) noexcept {
    if (size == 0)
        return true;
    if (!p)
        return false;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(p);
    if (size - 1 > UINTPTR_MAX - begin)
        return false;
    return detail::probeCallerRange(begin, begin + (size - 1), access);
}

} // namespace ozm::platform
