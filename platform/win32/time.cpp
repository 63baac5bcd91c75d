// The C runtime's 64-bit calendar functions behind the portable time helpers (common/time.cpp).
#include "../common/backend.h"

#include <ctime>

namespace ozm::platform::detail {

bool systemMktime(std::tm& local, int64_t& seconds) {
    const __time64_t t = ::_mktime64(&local);
    if (t == static_cast<__time64_t>(-1))
        return false;
    seconds = static_cast<int64_t>(t);
    return true;
}

bool systemGmtime(int64_t seconds, std::tm& out) {
    const auto t = static_cast<__time64_t>(seconds);
    return ::_gmtime64_s(&out, &t) == 0;
}

bool systemLocaltime(int64_t seconds, std::tm& out) {
    const auto t = static_cast<__time64_t>(seconds);
    return ::_localtime64_s(&out, &t) == 0;
}

} // namespace ozm::platform::detail
