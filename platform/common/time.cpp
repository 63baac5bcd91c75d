// Calendar helpers bounded by the system's 64-bit time limits (1970 to 3000). The tests' fixed local zone is
// served here; the OS backend converts with the C runtime's own functions.
#include "backend.h"
#include "ozm/platform/time.h"

namespace ozm::platform {

namespace {
bool withinLimits(int64_t v) {
    return v >= kTime64Min && v <= kTime64Max;
}
} // namespace

int64_t mktimeLocal(std::tm& local) {
    int64_t v = 0;
    if (const auto offset = localTimeZoneOverride())
        v = detail::fixedZoneToUtc(local, *offset);
    else if (!detail::systemMktime(local, v))
        return -1;
    return withinLimits(v) ? v : -1;
}

bool gmtimeSplit(int64_t seconds, std::tm& out) {
    return withinLimits(seconds) && detail::systemGmtime(seconds, out);
}

bool localtimeSplit(int64_t seconds, std::tm& out) {
    if (!withinLimits(seconds))
        return false;
    if (const auto offset = localTimeZoneOverride()) {
        detail::fixedZoneSplit(seconds, *offset, out);
        return true;
    }
    return detail::systemLocaltime(seconds, out);
}

} // namespace ozm::platform
