#include "transport/debug_text.h"

#include <cstdarg>
#include <cwchar>
#include <vector>

namespace ozm::transport {

int FormatWideDebugText(wchar_t* buffer, const wchar_t* format, ...) {
    buffer[0] = L'\0';
    if (format == nullptr)
        return 0;
    // vswprintf fails outright (-1) when the text does not fit, so format into a larger buffer first and
    // copy what fits. The size grows a few times before a text is given up as unformattable.
    std::vector<wchar_t> temp;
    int length = -1;
    for (size_t size = 1024; size <= 65536 && length < 0; size *= 8) {
        temp.assign(size, L'\0');
        va_list args;
        va_start(args, format);
        length = std::vswprintf(temp.data(), temp.size(), format, args);
        va_end(args);
    }
    if (length < 0)
        return 0;
    const size_t copied = static_cast<size_t>(length) < kWideDebugTextChars - 1 ? static_cast<size_t>(length)
                                                                                : kWideDebugTextChars - 1;
    std::wmemcpy(buffer, temp.data(), copied);
    buffer[copied] = L'\0';
    return static_cast<int>(copied);
}

} // namespace ozm::transport
