// Calendar helpers over the C library.
#pragma once
#include <cstdint>
#include <ctime>
#include <optional>

namespace ozm::platform {

inline constexpr int64_t kTime64Min = 0;
inline constexpr int64_t kTime64Max = 32535215999ll; // 3000-12-31 23:59:59 UTC

// Local time to seconds since 1970 (mktime); -1 when it cannot be represented.
int64_t mktimeLocal(std::tm& local);
// Seconds since 1970 split into UTC fields; false outside the 64-bit limits.
bool gmtimeSplit(int64_t seconds, std::tm& out);
bool localtimeSplit(int64_t seconds, std::tm& out);

// Tests fix the local zone without touching the process-wide TZ: while an override is set, local time
// is UTC plus `utcOffsetSeconds` with no daylight saving. nullopt goes back to the C library's zone.
void setLocalTimeZoneOverride(std::optional<int32_t> utcOffsetSeconds);
std::optional<int32_t> localTimeZoneOverride();

// Sets an override for the lifetime of the object and restores the previous one.
class ScopedLocalTimeZone {
public:
    explicit ScopedLocalTimeZone(int32_t utcOffsetSeconds) : m_previous(localTimeZoneOverride()) {
        setLocalTimeZoneOverride(utcOffsetSeconds);
    }
    ~ScopedLocalTimeZone() { setLocalTimeZoneOverride(m_previous); }
    ScopedLocalTimeZone(const ScopedLocalTimeZone&) = delete;
    ScopedLocalTimeZone& operator=(const ScopedLocalTimeZone&) = delete;

private:
    std::optional<int32_t> m_previous;
};

} // namespace ozm::platform
