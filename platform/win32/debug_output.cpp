// The debugger output on Windows (OutputDebugStringA/W). common/debug.cpp sends the text to stderr as well
// when OZM_DEBUG is set, so that a console or Wine shows it without a debugger attached.
#include "../common/backend.h"
#include "ozm/platform/debug.h"

#include <windows.h>

namespace ozm::platform::detail {

void systemDebugOutput(const std::string& text, bool wide) {
    if (wide)
        ::OutputDebugStringW(wideFromNarrow(text).c_str());
    else
        ::OutputDebugStringA(text.c_str());
}

} // namespace ozm::platform::detail
