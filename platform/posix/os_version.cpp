// The kernel release from uname.
#include "../common/backend.h"

#include <sys/utsname.h>

namespace ozm::platform::detail {

bool systemOsVersion(OsVersion& v) {
    struct utsname u {};
    if (::uname(&u) != 0)
        return false;
    return parseOsRelease(u.release, v);
}

} // namespace ozm::platform::detail
