// Calendar helpers over the C library.
#pragma once
#include <cstdint>
#include <ctime>

namespace ozm::platform {

inline constexpr int64_t kTime64Min = 0;
inline constexpr int64_t kTime64Max = 32535215999ll; // 3000-12-31 23:59:59 UTC

// Local time to seconds since 1970 (mktime); -1 when it cannot be represented.
int64_t mktimeLocal(std::tm& local);
// Seconds since 1970 split into UTC fields; false outside the 64-bit limits.
bool gmtimeSplit(int64_t seconds, std::tm& out);
bool localtimeSplit(int64_t seconds, std::tm& out);

} // namespace ozm::platform
