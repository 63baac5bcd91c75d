#include "driver_status.h"

#include "qz2usb_requests.h"

#include <ozm/platform/device.h>

#include <cstring>

namespace ozm::transport {

namespace {

struct CodeText {
    uint32_t code;
    const char* text;
};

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

constexpr CodeText kSystemTexts[] = {
    {platform::kErrorSuccess, "The operation completed successfully."},
    {platform::kErrorInvalidFunction, "Incorrect function."},
    {platform::kErrorFileNotFound, "The system cannot find the file specified."},
    {platform::kErrorInvalidHandle, "The handle is invalid."},
    {platform::kErrorNotEnoughMemory, "Not enough memory resources are available to process this command."},
    {platform::kErrorGenFailure, "A device attached to the system is not functioning."},
    {platform::kErrorSharingViolation,
     "The process cannot access the file because it is being used by another process."},
    {platform::kErrorInvalidParameter, "The parameter is incorrect."},
    {platform::kErrorSemTimeout, "The semaphore timeout period has expired."},
    {platform::kErrorInsufficientBuffer, "The data area passed to a system call is too small."},
    {platform::kErrorDeviceRemoved, "The device has been removed."},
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

const char* systemErrorText(uint32_t code) {
    const char* text = find(std::begin(kSystemTexts), std::end(kSystemTexts), code);
    return text ? text : "Unknown error";
}

} // namespace ozm::transport

namespace {

const char* statusText(uint32_t code) {
    const char* text = ozm::transport::driverStatusText(code);
    return text ? text : ozm::transport::systemErrorText(code);
}

} // namespace

uint32_t FormatDriverStatus(uint32_t code, wchar_t* buffer) {
    if (!buffer)
        return ozm::platform::getLastError();
    const char* text = statusText(code);
    // The texts are ASCII: widen them character by character, cut to the buffer.
    size_t n = 0;
    for (; text[n] && n + 1 < QZ2USB_STATUS_TEXT_CHARS; ++n)
        buffer[n] = static_cast<wchar_t>(static_cast<unsigned char>(text[n]));
    buffer[n] = L'\0';
    return static_cast<uint32_t>(n);
}

uint32_t FormatDriverStatusA(uint32_t code, char* buffer, size_t size) {
    if (!buffer || size == 0)
        return 0;
    const char* text = statusText(code);
    size_t n = std::strlen(text);
    if (n + 1 > size)
        n = size - 1;
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
    return static_cast<uint32_t>(n);
}
