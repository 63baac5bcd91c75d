// The version source (replaceable by tests) over the backend's system version, and the release-text parser.
#include "ozm/platform/os_version.h"

#include "backend.h"

#include <cctype>
#include <mutex>

namespace ozm::platform {
namespace {

std::mutex g_mutex;
std::function<bool(OsVersion&)> g_source;

} // namespace

// Reads up to three dot-separated decimal parts and stops at the first other character, so
// "5.15.0-91" gives 5, 15, 0 and "6.1x" gives 6, 1, 0. A text not starting with a digit is refused
// and leaves `v` untouched.
bool parseOsRelease(const char* release, OsVersion& v) {
    if (!release || !std::isdigit(static_cast<unsigned char>(*release)))
        return false;
    uint32_t parts[3] = {0, 0, 0};
    const char* p = release;
    for (int i = 0; i < 3; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(*p)))
            break;
        uint64_t n = 0;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            if (n <= 0xFFFFFFFFull)
                n = n * 10 + static_cast<uint64_t>(*p - '0');
            ++p;
        }
        parts[i] = n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
        if (*p != '.')
            break;
        ++p;
    }
    v = OsVersion{parts[0], parts[1], parts[2], 0, 0};
    return true;
}

bool queryOsVersion(OsVersion& v) {
    std::function<bool(OsVersion&)> source;
    {
        std::lock_guard lock(g_mutex);
        // The source is copied under the lock and called outside it, so replacing the source
        // meanwhile does not destroy the copy being run.
        source = g_source;
    }
    if (source)
        return source(v);
    return detail::systemOsVersion(v);
}

void setOsVersionSource(std::function<bool(OsVersion&)> source) {
    std::lock_guard lock(g_mutex);
    g_source = std::move(source);
}

} // namespace ozm::platform
