// Calendar helpers over the C runtime's 64-bit time functions, bounded by the system's limits (1970 to 3000).
#include "../common/backend.h"
#include "ozm/platform/time.h"

#include <ctime>

namespace ozm::platform {

namespace {
bool withinLimits(int64_t v) {
    return v >= kTime64Min && v <= kTime64Max;
}
} // namespace

int64_t mktimeLocal(std::tm& local) {
    if (const auto offset = localTimeZoneOverride()) {
        const int64_t v = detail::fixedZoneToUtc(local, *offset);
        return withinLimits(v) ? v : -1;
    }
    const __time64_t t = ::_mktime64(&local);
    if (t == static_cast<__time64_t>(-1))
        return -1;
    const auto v = static_cast<int64_t>(t);
    return withinLimits(v) ? v : -1;
}

bool gmtimeSplit(int64_t seconds, std::tm& out) {
    if (!withinLimits(seconds))
        return false;
    const auto t = static_cast<__time64_t>(seconds);
    return ::_gmtime64_s(&out, &t) == 0;
}

bool localtimeSplit(int64_t seconds, std::tm& out) {
    if (!withinLimits(seconds))
        return false;
    if (const auto offset = localTimeZoneOverride()) {
        detail::fixedZoneSplit(seconds, *offset, out);
        return true;
    }
    const auto t = static_cast<__time64_t>(seconds);
    return ::_localtime64_s(&out, &t) == 0;
}

} // namespace ozm::platform
