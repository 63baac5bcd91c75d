// Texts of the error codes the platform and the simulated boards produce; any other code gets a text that
// names it.
#include "ozm/platform/device.h"
#include "ozm/platform/error_text.h"

#include <cstdio>
#include <iterator>

namespace ozm::platform {

namespace {

// One row of the text table: an error code and the fixed English text given for it.
struct CodeText {
    uint32_t code;
    const char* text;
};

// Searched from the front by systemErrorTextA, so the first row holding a code is the one that
// answers for it.
constexpr CodeText kTexts[] = {
    {kErrorSuccess, "The operation completed successfully."},
    {kErrorInvalidFunction, "Incorrect function."},
    {kErrorFileNotFound, "The system cannot find the file specified."},
    {kErrorAccessDenied, "Access is denied."},
    {kErrorInvalidHandle, "The handle is invalid."},
    {kErrorNotEnoughMemory, "Not enough memory resources are available to process this command."},
    {kErrorGenFailure, "A device attached to the system is not functioning."},
    {kErrorSharingViolation,
     "The process cannot access the file because it is being used by another process."},
    {kErrorInvalidParameter, "The parameter is incorrect."},
    {kErrorSemTimeout, "The semaphore timeout period has expired."},
    {kErrorInsufficientBuffer, "The data area passed to a system call is too small."},
    {kErrorModNotFound, "The specified module could not be found."},
    {kErrorProcNotFound, "The specified procedure could not be found."},
    {kErrorAlreadyExists, "Cannot create a file when that file already exists."},
    {kErrorDeviceRemoved, "The device has been removed."},
};

} // namespace

bool systemErrorTextA(uint32_t code, std::string& text) {
    for (const CodeText& t : kTexts) {
        if (t.code == code) {
            text = t.text;
            return true;
        }
    }
    // A code that no row holds is named by its number in eight hex digits, e.g. 1234 gives
    // "Unknown error 0x000004D2". That is 23 bytes with the terminator, so 32 is enough.
    char unknown[32];
    std::snprintf(unknown, sizeof unknown, "Unknown error 0x%08X", static_cast<unsigned>(code));
    text = unknown;
    return true;
}

// Widens each byte to one wide character, which keeps the text only because every row is ASCII. It
// answers true for any code, as the narrow version does.
bool systemErrorText(uint32_t code, std::wstring& text) {
    std::string narrow;
    systemErrorTextA(code, narrow);
    text.assign(narrow.begin(), narrow.end()); // the texts are ASCII
    return true;
}

} // namespace ozm::platform
