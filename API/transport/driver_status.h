// Texts for the pipe driver's status codes and for the system errors a request can leave.
#pragma once
#include <cstddef>
#include <cstdint>

// Characters of the buffer FormatDriverStatus fills.
inline constexpr size_t QZ2USB_STATUS_TEXT_CHARS = 128;

// Writes the text of `code` into `buffer` (QZ2USB_STATUS_TEXT_CHARS wide characters, terminated).
// Codes outside the driver's own get the system's text. Returns the length of the text, or the
// thread's last error when there is no text to give.
uint32_t FormatDriverStatus(uint32_t code, wchar_t* buffer);

// Narrow form of the basic revision: the caller names the buffer size; a missing buffer gets nothing.
uint32_t FormatDriverStatusA(uint32_t code, char* buffer, size_t size);

namespace ozm::transport {

// The driver's own text of a status code 0xE000B001..0xE000B055, nullptr for other codes.
const char* driverStatusText(uint32_t code);

} // namespace ozm::transport
