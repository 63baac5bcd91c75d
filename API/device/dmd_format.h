// DMD formats of the high-speed library: the four built-in formats (descriptors of
// formatter/dmd_format_descriptor.h), the internal DMD type codes and the codes the board reports in
// register 14.
#pragma once
#include <cstdint>

#include "formatter/dmd_format_descriptor.h"

namespace ozm::v42 {

// Internal DMD type codes (the exported interface shows 12 for the WXGA array).
enum : int32_t {
    OZM_DMD_NONE = 0,
    OZM_DMD_1080P_A = 3,
    OZM_DMD_XGA_07_A = 4,
    OZM_DMD_XGA_055_A = 5,
    OZM_DMD_XGA_055_X = 6,
    OZM_DMD_WUXGA_A = 7,
    OZM_DMD_WXGA_S450_INTERNAL = 13,
    OZM_DMD_UNRECOGNIZED = 255,
};
inline constexpr int32_t OZM_DMD_WXGA_S450 = 12; // the exported code of the WXGA array

using formatter::CDmdFormatDescriptor;

// Rows of BUILTIN_DMD_FORMATS.
enum : int {
    DMD_FORMAT_1024x768 = 0,
    DMD_FORMAT_1280x800 = 1,
    DMD_FORMAT_1920x1080 = 2,
    DMD_FORMAT_1920x1200 = 3
};
extern const CDmdFormatDescriptor BUILTIN_DMD_FORMATS[4];

// Row of BUILTIN_DMD_FORMATS and line format for an internal type; false for an unknown type.
bool DmdFormatForType(int32_t type, int* row, int32_t* lineFormat);
// Register 1 with the fields that follow from a format: bits 0-1, 2-6, 7-11, 12-22, 23-27, 28-32 and 49.
// Board version 0x402 sets bit 1 and bit 49 when the format's register-1 flag (field 13) is 0.
uint64_t ApplyDmdFormatToRegister1(uint64_t r1, const CDmdFormatDescriptor& f, uint16_t boardVersion);
// Internal type for the 4-bit code of register 14 bits 18-21; 0 for an unsupported code.
int32_t DmdTypeFromStatusCode(uint32_t code);

} // namespace ozm::v42
