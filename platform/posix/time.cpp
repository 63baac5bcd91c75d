// Calendar helpers over the C library, bounded by the system's 64-bit time limits (1970 to 3000).
#include "ozm/platform/time.h"

#include <atomic>
#include <climits>
#include <ctime>

namespace ozm::platform {

namespace {
// Offset of the test zone in seconds, or kNoOverride.
constexpr int64_t kNoOverride = INT64_MIN;
std::atomic<int64_t> g_zoneOverride{kNoOverride};
} // namespace

void setLocalTimeZoneOverride(std::optional<int32_t> utcOffsetSeconds) {
    g_zoneOverride.store(utcOffsetSeconds ? *utcOffsetSeconds : kNoOverride);
}

std::optional<int32_t> localTimeZoneOverride() {
    const int64_t v = g_zoneOverride.load();
    return v == kNoOverride ? std::nullopt : std::optional<int32_t>(static_cast<int32_t>(v));
}

int64_t mktimeLocal(std::tm& local) {
    if (const auto offset = localTimeZoneOverride()) {
        // timegm normalises the fields as mktime does; the fixed zone has no daylight saving.
        local.tm_isdst = 0;
        const std::time_t utc = ::timegm(&local);
        if (utc == static_cast<std::time_t>(-1))
            return -1;
        const int64_t v = static_cast<int64_t>(utc) - *offset;
        return v < kTime64Min || v > kTime64Max ? -1 : v;
    }
    const std::time_t t = std::mktime(&local);
    if (t == static_cast<std::time_t>(-1))
        return -1;
    const auto v = static_cast<int64_t>(t);
    return v < kTime64Min || v > kTime64Max ? -1 : v;
}

bool gmtimeSplit(int64_t seconds, std::tm& out) {
    if (seconds < kTime64Min || seconds > kTime64Max)
        return false;
    const auto t = static_cast<std::time_t>(seconds);
    return ::gmtime_r(&t, &out) != nullptr;
}

bool localtimeSplit(int64_t seconds, std::tm& out) {
    if (seconds < kTime64Min || seconds > kTime64Max)
        return false;
    if (const auto offset = localTimeZoneOverride()) {
        const auto t = static_cast<std::time_t>(seconds + *offset);
        return ::gmtime_r(&t, &out) != nullptr;
    }
    const auto t = static_cast<std::time_t>(seconds);
    return ::localtime_r(&t, &out) != nullptr;
}

} // namespace ozm::platform
