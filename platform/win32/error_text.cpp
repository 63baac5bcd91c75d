/*
 * Turns system error codes into their message text, wide or narrow, through one template that lets
 * FormatMessage allocate the buffer and then strips the trailing line break.
 */
#include "ozm/platform/device.h"
#include "ozm/platform/error_text.h"

#include <windows.h>

namespace ozm::platform {

namespace {

// The system's message of `code` without inserts, its trailing line break removed.
template <typename Char, typename Format>
bool formatSystemMessage(uint32_t code, std::basic_string<Char>& text, Format format) {
    Char* buffer = nullptr;
    const DWORD n =
        format(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
               nullptr, code, 0, reinterpret_cast<Char*>(&buffer), 0, nullptr);
    // On failure the system error is kept as the last error and text is left as it was.
    if (n == 0 || !buffer) {
        setLastError(static_cast<uint32_t>(::GetLastError()));
        return false;
    }
    text.assign(buffer, n);
    ::LocalFree(buffer);
    // Strips every trailing CR and LF, so a message ending in "\r\n" loses both characters.
    while (!text.empty() && (text.back() == Char('\n') || text.back() == Char('\r')))
        text.pop_back();
    return true;
}

} // namespace

bool systemErrorText(uint32_t code, std::wstring& text) {
    return formatSystemMessage(code, text, ::FormatMessageW);
}

bool systemErrorTextA(uint32_t code, std::string& text) {
    return formatSystemMessage(code, text, ::FormatMessageA);
}

} // namespace ozm::platform
