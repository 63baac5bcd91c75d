// The default debug output on POSIX: stderr when OZM_DEBUG is set, else nothing.
#include "../common/backend.h"

#include <cstdio>
#include <cstdlib>

namespace ozm::platform::detail {

void systemDebugOutput(const std::string& text, bool /*wide*/) {
    const char* flag = std::getenv("OZM_DEBUG");
    if (!flag || !*flag)
        return;
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

} // namespace ozm::platform::detail
