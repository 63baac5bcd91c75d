// The parts of the caller-memory guard that do not depend on the OS: empty and null ranges, and ranges that
// would wrap the address space, are answered here; the backend probes and copies the rest.
#include "ozm/platform/caller_memory.h"

#include <cstdint>
#include <cstring>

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

bool ReadCallerMemory(void* target, const void* source, size_t size) noexcept {
    if (size == 0)
        return true;
    return source && target && detail::copyCallerMemory(target, source, size, CallerAccess::Read);
}

bool WriteCallerMemory(void* target, const void* source, size_t size) noexcept {
    if (size == 0)
        return true;
    return source && target && detail::copyCallerMemory(target, source, size, CallerAccess::Write);
}

CallerText WriteCallerText(const char* text, int32_t* length, char* buffer) noexcept {
    int32_t given = 0;
    if (!ReadCaller(length, given))
        return CallerText::Fault;
    if (given < 0)
        return CallerText::NegativeLength; // nothing is touched
    const int32_t needed = static_cast<int32_t>(std::strlen(text)) + 1;
    if (!WriteCaller(length, needed))
        return CallerText::Fault;
    if (given == 0)
        return CallerText::Truncated; // the size only
    const char zero = '\0';
    const size_t copied = static_cast<size_t>(needed <= given ? needed : given - 1);
    if (!WriteCallerMemory(buffer, text, copied) || (needed > given && !WriteCaller(buffer + copied, zero)))
        return CallerText::Fault;
    return needed <= given ? CallerText::Whole : CallerText::Truncated;
}

} // namespace ozm::platform
