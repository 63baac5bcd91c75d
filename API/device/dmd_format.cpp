/*
 * Holds the four built-in DMD format descriptors and maps between internal DMD types, table rows,
 * register 14 status codes and the register-1 fields a format sets. DmdFormatForType picks the row
 * whose descriptor ApplyDmdFormatToRegister1 then writes.
 */
#include "device/dmd_format.h"

namespace ozm::v42 {

const CDmdFormatDescriptor BUILTIN_DMD_FORMATS[4] = {
    CDmdFormatDescriptor({2500, 2500, 1024, 0, 128, 0, 128, 1, 2, 16, 0, 8, 0, 1, 0, 767, 768, 0, 0, 0}),
    CDmdFormatDescriptor({2500, 2500, 1280, 0, 320, 0, 160, 1, 5, 16, 0, 20, 0, 1, 0, 799, 800, 0, 0, 0}),
    CDmdFormatDescriptor({2500, 2500, 1920, 64, 256, 0, 240, 1, 4, 15, 2, 8, 0, 0, 0, 1079, 1080, 0, 8, 0}),
    CDmdFormatDescriptor({2500, 2500, 1920, 64, 256, 0, 240, 1, 4, 15, 2, 8, 0, 0, 0, 1199, 1200, 0, 8, 0}),
};

// An unrecognized DMD falls back to the 1920x1080 row; the three XGA types share one row.
bool DmdFormatForType(int32_t type, int* row, int32_t* lineFormat) {
    switch (type) {
    case OZM_DMD_1080P_A:
    case OZM_DMD_UNRECOGNIZED:
        *row = DMD_FORMAT_1920x1080;
        *lineFormat = 3;
        return true;
    case OZM_DMD_XGA_07_A:
    case OZM_DMD_XGA_055_A:
    case OZM_DMD_XGA_055_X:
        *row = DMD_FORMAT_1024x768;
        *lineFormat = 0;
        return true;
    case OZM_DMD_WUXGA_A:
        *row = DMD_FORMAT_1920x1200;
        *lineFormat = 3;
        return true;
    case OZM_DMD_WXGA_S450_INTERNAL:
        *row = DMD_FORMAT_1280x800;
        *lineFormat = 2;
        return true;
    default:
        return false;
    }
}

uint64_t ApplyDmdFormatToRegister1(uint64_t r1, const CDmdFormatDescriptor& f, uint16_t boardVersion) {
    // The value is shifted and masked to width bits, so its higher bits are dropped and every bit
    // outside the field is kept.
    auto set = [&r1](unsigned first, unsigned width, uint64_t value) {
        const uint64_t mask = ((1ull << width) - 1) << first;
        r1 = (r1 & ~mask) | ((value << first) & mask);
    };
    if (boardVersion == 0x402 && f.Register1Flag() == 0) {
        set(1, 1, 1);
        set(49, 1, 1);
    } else {
        set(1, 1, f.Register1Flag() & 1);
        set(49, 1, 0);
    }
    set(12, 11, f.LastRow());
    // Bit 1 is read back after it was chosen above, so a set bit halves the difference before
    // masking: 20 ticks and offset 4 give 16, or 8 with bit 1 set.
    const unsigned bit1 = (r1 >> 1) & 1;
    set(2, 5, ((f.RowLoadTicks() - f.RowLoadOffset()) >> bit1) & 0x1F);
    set(23, 5, (f.RowLoadTicks() - 3) & 0x1F);
    set(28, 5, (f.RowLoadOffset() + 1) & 0x1F);
    set(7, 5, (f.SdramUnitsPerRow() - 1) & 0x1F);
    set(0, 1, f.Register1Flag() & 1);
    return r1;
}

// Codes 4, 6 and 8 to 14 are unsupported and give OZM_DMD_NONE.
int32_t DmdTypeFromStatusCode(uint32_t code) {
    switch (code) {
    case 0:
        return OZM_DMD_1080P_A;
    case 1:
        return OZM_DMD_XGA_07_A;
    case 2:
        return OZM_DMD_XGA_055_A;
    case 3:
        return OZM_DMD_XGA_055_X;
    case 5:
        return OZM_DMD_WUXGA_A;
    case 7:
        return OZM_DMD_WXGA_S450_INTERNAL;
    case 15:
        return OZM_DMD_UNRECOGNIZED;
    default:
        return OZM_DMD_NONE;
    }
}

} // namespace ozm::v42
