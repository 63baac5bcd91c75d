// Calendar helpers over the C runtime's 64-bit time functions, bounded by the system's limits (1970 to 3000).
#include "ozm/platform/time.h"

#include <ctime>

namespace ozm::platform {

int64_t mktimeLocal(std::tm& local) {
    const __time64_t t = ::_mktime64(&local);
    if (t == static_cast<__time64_t>(-1))
        return -1;
    const auto v = static_cast<int64_t>(t);
    return v < kTime64Min || v > kTime64Max ? -1 : v;
}

bool gmtimeSplit(int64_t seconds, std::tm& out) {
    if (seconds < kTime64Min || seconds > kTime64Max)
        return false;
    const auto t = static_cast<__time64_t>(seconds);
    return ::_gmtime64_s(&out, &t) == 0;
}

bool localtimeSplit(int64_t seconds, std::tm& out) {
    if (seconds < kTime64Min || seconds > kTime64Max)
        return false;
    const auto t = static_cast<__time64_t>(seconds);
    return ::_localtime64_s(&out, &t) == 0;
}

} // namespace ozm::platform
