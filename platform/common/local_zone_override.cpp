// The tests' fixed local zone: UTC plus a set offset, without daylight saving. The calendar arithmetic is
// our own (civil days of std::chrono), so both backends give the same fields over the whole range, whatever
// the C runtime's own limits.
#include "backend.h"
#include "ozm/platform/time.h"

#include <atomic>
#include <chrono>
#include <climits>

namespace ozm::platform {

namespace {
// Offset of the fixed zone in seconds, or kNoOverride.
constexpr int64_t kNoOverride = INT64_MIN;
std::atomic<int64_t> g_zoneOverride{kNoOverride};

constexpr int64_t kSecondsPerDay = 86400;

int64_t floorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}
} // namespace

void setLocalTimeZoneOverride(std::optional<int32_t> utcOffsetSeconds) {
    g_zoneOverride.store(utcOffsetSeconds ? *utcOffsetSeconds : kNoOverride);
}

std::optional<int32_t> localTimeZoneOverride() {
    const int64_t v = g_zoneOverride.load();
    return v == kNoOverride ? std::nullopt : std::optional<int32_t>(static_cast<int32_t>(v));
}

namespace detail {

void fixedZoneSplit(int64_t seconds, int32_t utcOffsetSeconds, std::tm& out) {
    using namespace std::chrono;
    const int64_t local = seconds + utcOffsetSeconds;
    const int64_t dayNumber = floorDiv(local, kSecondsPerDay);
    const int64_t inDay = local - dayNumber * kSecondsPerDay;
    const sys_days day{days{dayNumber}};
    const year_month_day ymd{day};
    out = std::tm{};
    out.tm_year = int(ymd.year()) - 1900;
    out.tm_mon = int(unsigned(ymd.month())) - 1;
    out.tm_mday = int(unsigned(ymd.day()));
    out.tm_hour = int(inDay / 3600);
    out.tm_min = int(inDay / 60 % 60);
    out.tm_sec = int(inDay % 60);
    out.tm_wday = int(weekday{day}.c_encoding());
    out.tm_yday = int((day - sys_days{ymd.year() / January / 1}).count());
    out.tm_isdst = 0;
}

int64_t fixedZoneToUtc(std::tm& local, int32_t utcOffsetSeconds) {
    using namespace std::chrono;
    // Out-of-range fields carry over as mktime carries them; years far outside the limits are refused
    // before the calendar types would overflow.
    const int64_t year = int64_t(local.tm_year) + 1900 + floorDiv(local.tm_mon, 12);
    if (year < -30000 || year > 30000)
        return -1;
    const unsigned month = unsigned(local.tm_mon - 12 * floorDiv(local.tm_mon, 12)) + 1;
    const sys_days first{std::chrono::year{int(year)} / std::chrono::month{month} / 1};
    const int64_t localSeconds =
        (first.time_since_epoch().count() + int64_t(local.tm_mday) - 1) * kSecondsPerDay +
        int64_t(local.tm_hour) * 3600 + int64_t(local.tm_min) * 60 + local.tm_sec;
    const int64_t utc = localSeconds - utcOffsetSeconds;
    fixedZoneSplit(utc, utcOffsetSeconds, local);
    return utc;
}

} // namespace detail
} // namespace ozm::platform
