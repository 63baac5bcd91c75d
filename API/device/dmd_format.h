// DMD formats of the high-speed library: the format descriptor with its twenty numbered fields, the four
// built-in formats, the internal DMD type codes and the codes the board reports in register 14.
#pragma once
#include <cstdint>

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

// Field values of a descriptor (ticks are 5 ns). Fields 14-17 are 16 bits wide.
class CDmdFormatDescriptor {
public:
    static constexpr int FIELD_COUNT = 20;

    CDmdFormatDescriptor() = default;
    // The twenty fields in order.
    constexpr CDmdFormatDescriptor(const uint32_t (&values)[FIELD_COUNT]) {
        for (int k = 0; k < FIELD_COUNT; ++k)
            SetField(k, values[k]);
    }

    // Field k by number (0-19); a copy of a descriptor copies the values only.
    constexpr uint32_t Field(int k) const { return k >= 14 && k <= 17 ? m_wide16[k - 14] : m_fields[k]; }
    constexpr void SetField(int k, uint32_t v) {
        if (k >= 14 && k <= 17)
            m_wide16[k - 14] = static_cast<uint16_t>(v);
        else
            m_fields[k] = v;
    }

    uint32_t ResetTime() const { return Field(0); }
    void SetResetTime(uint32_t ticks) { SetField(0, ticks); }
    uint32_t MinResetTime() const { return Field(1); }
    uint32_t Columns() const { return Field(2); }
    uint32_t SdramBytesPerRow() const { return Field(4); }
    uint32_t DmdBytesPerRow() const { return Field(6); }
    uint32_t RowGranularity() const { return Field(7); }
    uint32_t SdramUnitsPerRow() const { return Field(8); }
    uint32_t RowLoadTicks() const { return Field(11); }
    uint32_t RowLoadOffset() const { return Field(12); }
    uint32_t Register1Flag() const { return Field(13); }
    uint32_t LastRow() const { return Field(15); }
    uint32_t Rows() const { return Field(16); }

    bool operator==(const CDmdFormatDescriptor&) const = default;

private:
    uint32_t m_fields[FIELD_COUNT] = {}; // slots 14-17 unused
    uint16_t m_wide16[4] = {};
};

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
