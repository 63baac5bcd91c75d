// Calendar helpers over the C library, bounded by the system's 64-bit time limits (1970 to 3000).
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
    const std::time_t t = std::mktime(&local);
    if (t == static_cast<std::time_t>(-1))
        return -1;
    const auto v = static_cast<int64_t>(t);
    return withinLimits(v) ? v : -1;
}

bool gmtimeSplit(int64_t seconds, std::tm& out) {
    if (!withinLimits(seconds))
        return false;
    const auto t = static_cast<std::time_t>(seconds);
    return ::gmtime_r(&t, &out) != nullptr;
}

bool localtimeSplit(int64_t seconds, std::tm& out) {
    if (!withinLimits(seconds))
        return false;
    if (const auto offset = localTimeZoneOverride()) {
        detail::fixedZoneSplit(seconds, *offset, out);
        return true;
    }
    const auto t = static_cast<std::time_t>(seconds);
    return ::localtime_r(&t, &out) != nullptr;
}

} // namespace ozm::platform
