// Caller memory on Windows: the pages of a range are asked for their state and protection (VirtualQuery)
// before they are touched, so no exception handler of the process is involved. A page that is committed
// and readable (writable) is then copied with memcpy. Guard pages count as not accessible: touching one
// would change its state.
#include "../common/backend.h"
#include "ozm/platform/caller_memory.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

namespace ozm::platform {
namespace {

bool Allowed(const MEMORY_BASIC_INFORMATION& info, CallerAccess access) {
    if (info.State != MEM_COMMIT || (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0)
        return false;
    const DWORD kind = info.Protect & 0xFF;
    const DWORD writable = PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    const DWORD readable = writable | PAGE_READONLY | PAGE_EXECUTE_READ;
    return (kind & (access == CallerAccess::Write ? writable : readable)) != 0;
}

} // namespace

bool detail::probeCallerRange(uintptr_t begin, uintptr_t last, CallerAccess access) noexcept {
    // One query per region of like pages: a buffer inside one allocation costs one call.
    uintptr_t at = begin;
    for (;;) {
        MEMORY_BASIC_INFORMATION info{};
        if (VirtualQuery(reinterpret_cast<const void*>(at), &info, sizeof info) == 0 ||
            !Allowed(info, access))
            return false;
        const uintptr_t end = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
        if (end == 0 || end > last)
            return true;
        at = end;
    }
}

bool detail::copyCallerMemory(void* target, const void* source, size_t size, CallerAccess access) noexcept {
    const void* caller = access == CallerAccess::Read ? source : target;
    if (!ProbeCallerMemory(caller, size, access))
        return false;
    std::memcpy(target, source, size);
    return true;
}

} // namespace ozm::platform
