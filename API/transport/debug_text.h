// Formatting of wide debug texts into the fixed 128-character buffer that the pipe-driver interface passes
// to the wide debug output.
#pragma once
#include <cstddef>

namespace ozm::transport {

inline constexpr size_t kWideDebugTextChars = 128;

// Formats like swprintf into `buffer` (kWideDebugTextChars characters). A longer text is cut to 127
// characters; the buffer is always terminated. Returns the number of characters written (without the
// terminator), 0 when the format cannot be applied.
int FormatWideDebugText(wchar_t* buffer, const wchar_t* format, ...);

} // namespace ozm::transport
