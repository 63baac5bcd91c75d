/*
 * Turns pipe driver status codes into text. A fixed table of the driver's own codes is searched
 * first, and any code not found there falls back to the platform's system error text. Both
 * formatters use that order but fail differently: the wide one empties the buffer and returns the
 * thread's last error, while the narrow one writes an empty text and returns 0.
 */
#include "transport/driver_status.h"

#include "transport/qz2usb_requests.h"

#include <ozm/platform/device.h>
#include <ozm/platform/error_text.h>

#include <algorithm>
#include <string>

#include <cstring>

namespace ozm::transport {

namespace {

struct CodeText {
    uint32_t code;
    const char* text;
};

// find searches this table front to back and the first row with a matching code wins, so row order
// matters only if a code were listed twice.
constexpr CodeText kDriverTexts[] = {
    {QZ2USB_STATUS_SUCCESS, "Operation successful"},
    {QZ2USB_STATUS_NO_NONPAGED_MEMORY, "Not enough unpaged memory"},
    {QZ2USB_STATUS_NO_PAGED_MEMORY, "Not enough paged memory"},
    {QZ2USB_STATUS_UNKNOWN_REQUEST, "Unknown request"},
    {QZ2USB_STATUS_INVALID_BUFFER_SIZE, "Invalid buffer size"},
    {QZ2USB_STATUS_INVALID_PIPE, "Invalid pipe"},
    {QZ2USB_STATUS_FPGA_CLEAR_TIMEOUT, "Fpga clearing timed out"},
    {QZ2USB_STATUS_FPGA_INIT, "Invalid Fpga INIT status"},
    {QZ2USB_STATUS_FPGA_UNCONFIGURED, "Fpga is unconfigured"},
    {QZ2USB_STATUS_FPGA_DONE, "Invalid Fpga DONE status"},
    {QZ2USB_STATUS_INVALID_GPIO, "Invalid general purpose input output pin number"},
    {QZ2USB_STATUS_INVALID_MEMORY_BLOCK, "Invalid memory block"},
    {QZ2USB_STATUS_ADDRESSED_SIZE, "Invalid buffer size for addressable read-write"},
    {QZ2USB_STATUS_ADDRESSED_OFFSET, "Invalid offset for addressable read-write"},
    {QZ2USB_STATUS_ISO_RUNNING, "Isochronous stream is already running"},
    {QZ2USB_STATUS_ISO_NOT_ISO_PIPE, "Specified pipe is not isochronous"},
    {QZ2USB_STATUS_ISO_INVALID_HANDLE, "Invalid isochronous pipe handle"},
    {QZ2USB_STATUS_ISO_STOPPED, "Isochronous streaming is stopped"},
    {QZ2USB_STATUS_ISO_EMPTY, "Isochronous stream data buffer is empty"},
    {QZ2USB_STATUS_ISO_TOO_BIG, "Data buffer is too big for isochronous transfer"},
};

const char* find(const CodeText* begin, const CodeText* end, uint32_t code) {
    for (const CodeText* p = begin; p != end; ++p)
        if (p->code == code)
            return p->text;
    return nullptr;
}

} // namespace

const char* driverStatusText(uint32_t code) {
    return find(std::begin(kDriverTexts), std::end(kDriverTexts), code);
}

} // namespace ozm::transport

// A null buffer is never written; the return is then the thread's last error, not a length.
uint32_t FormatDriverStatus(uint32_t code, wchar_t* buffer) {
    if (!buffer)
        return ozm::platform::getLastError();
    std::wstring text;
    if (const char* own = ozm::transport::driverStatusText(code)) {
        text.assign(own, own + std::strlen(own)); // the driver's texts are ASCII
    } else if (!ozm::platform::systemErrorText(code, text)) {
        buffer[0] = L'\0';
        return ozm::platform::getLastError();
    }
    // At most 127 characters are copied so the terminator still fits, so a 200-character system
    // text returns 127.
    const size_t n = std::min(text.size(), QZ2USB_STATUS_TEXT_CHARS - 1);
    text.copy(buffer, n);
    buffer[n] = L'\0';
    return static_cast<uint32_t>(n);
}

uint32_t FormatDriverStatusA(uint32_t code, char* buffer, size_t size) {
    // A missing buffer or a size of 0 leaves the buffer untouched and returns 0, which makes size
    // - 1 below safe.
    if (!buffer || size == 0)
        return 0;
    std::string text;
    if (const char* own = ozm::transport::driverStatusText(code))
        text = own;
    else if (!ozm::platform::systemErrorTextA(code, text))
        text.clear();
    // With size 10 and a 20-character text, 9 characters are copied and 9 is returned.
    const size_t n = std::min(text.size(), size - 1);
    text.copy(buffer, n);
    buffer[n] = '\0';
    return static_cast<uint32_t>(n);
}
