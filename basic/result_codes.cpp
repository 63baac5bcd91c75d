/*
 * Turns result codes into texts and folds unknown codes onto a generic error. Both functions pass
 * 0 and 1 as success values and treat an error as an offset from 0x80000000, so that offset
 * indexes the text array directly.
 */
#include "result_codes.h"

namespace ozm::basic {

namespace {

const char* const OZM_RESULT_TEXTS[] = {
    "Generic error; maybe function not yet implemented.",
    "No free OZM basic device with the specified serial number was found.",
    "The OZM is already in use.",
    "OZM device initialization failed.",
    "OZM device initialization failed. Toggle reset switch and try again.",
    "The device handle is invalid.",
    "The device has been disconnected.",
    "A connection error occurred, but the device has already been re-connected.",
    "Multi threading: Another concurrently executed function denies this call.",
    "The device has been halted. First resume it using OzmbDevControl.",
    "The required memory could not be accessed.",
    "Insufficient memory situation occurred while creating internal objects.",
    "An argument has an invalid value.",
};

} // namespace

const char* ResultText(int32_t code) {
    if (code == OZM_OK)
        return "The function succeeded. Output data is valid.";
    if (code == OZM_OK_TRUNCATED)
        return "The function succeeded. However, output has been truncated.";
    // The unsigned subtraction wraps for codes below 0x80000000: code 2 gives n = 0x80000002, far
    // past the thirteen texts, so the result is nullptr.
    const uint32_t n = static_cast<uint32_t>(code) - 0x80000000u;
    if (n < sizeof OZM_RESULT_TEXTS / sizeof OZM_RESULT_TEXTS[0])
        return OZM_RESULT_TEXTS[n];
    return nullptr;
}

int32_t NormalizeResult(int32_t code) {
    if (code == OZM_OK || code == OZM_OK_TRUNCATED)
        return code;
    const uint32_t n = static_cast<uint32_t>(code) - 0x80000000u;
    // Offset 0 is OZM_ERR_GENERIC itself, so skipping it gives the same value; code 0x8000000D has
    // n = 13 and is folded into OZM_ERR_GENERIC.
    if (n >= 1 && n <= 12)
        return code;
    return OZM_ERR_GENERIC;
}

} // namespace ozm::basic
