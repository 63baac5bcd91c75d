// Calendar helpers over the C library, bounded by the system's 64-bit time limits (1970 to 3000).
#include "ozm/platform/time.h"

#include <ctime>

namespace ozm::platform {

int64_t mktimeLocal(std::tm& local) {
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
    const auto t = static_cast<std::time_t>(seconds);
    return ::localtime_r(&t, &out) != nullptr;
}

} // namespace ozm::platform
