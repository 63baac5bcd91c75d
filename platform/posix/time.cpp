// The C library's calendar functions behind the portable time helpers (common/time.cpp).
#include "../common/backend.h"

#include <ctime>

namespace ozm::platform::detail {

// mktime also normalizes local in place, carrying out-of-range fields over and filling the weekday
// and day of year; it returns -1 on failure, so seconds is written only on success.
bool systemMktime(std::tm& local, int64_t& seconds) {
    const std::time_t t = std::mktime(&local);
    if (t == static_cast<std::time_t>(-1))
        return false;
    seconds = static_cast<int64_t>(t);
    return true;
}

bool systemGmtime(int64_t seconds, std::tm& out) {
    const auto t = static_cast<std::time_t>(seconds);
    return ::gmtime_r(&t, &out) != nullptr;
}

bool systemLocaltime(int64_t seconds, std::tm& out) {
    const auto t = static_cast<std::time_t>(seconds);
    return ::localtime_r(&t, &out) != nullptr;
}

} // namespace ozm::platform::detail
