// The default debug output on Windows: the debugger's output (OutputDebugStringA/W), and stderr as well when
// OZM_DEBUG is set, so that a console or Wine shows the texts without a debugger attached.
#include "../common/backend.h"
#include "ozm/platform/debug.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace ozm::platform::detail {

void systemDebugOutput(const std::string& text, bool wide) {
    if (wide)
        ::OutputDebugStringW(wideFromNarrow(text).c_str());
    else
        ::OutputDebugStringA(text.c_str());
    const char* flag = std::getenv("OZM_DEBUG");
    if (!flag || !*flag)
        return;
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

} // namespace ozm::platform::detail
