// DMD codes of register 14, the built-in formats and the register-1 fields they give.
#include "device/dmd_format.h"

#include <gtest/gtest.h>

namespace ozm::v42 {
namespace {

TEST(DmdFormat, StatusCodesGiveTypeLineFormatAndRegister1) {
    struct Case {
        uint32_t code;
        int32_t type;
        int32_t lineFormat;
        uint32_t columns;
        uint64_t r1;
    };
    const Case cases[] = {
        {1, 4, 0, 1024, 0x0000004812AFF093}, {2, 5, 0, 1024, 0x0000004812AFF093},
        {3, 6, 0, 1024, 0x0000004812AFF093}, {7, 13, 2, 1280, 0x0000004818B1F22B},
        {0, 3, 3, 1920, 0x0002004812C37192}, {15, 255, 3, 1920, 0x0002004812C37192},
        {5, 7, 3, 1920, 0x0002004812CAF192},
    };
    // What the initialisation leaves in register 1 before the format's fields (bits 35 and 38).
    const uint64_t initBits = 1ull << 35 | 1ull << 38;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const int32_t type = DmdTypeFromStatusCode(c.code);
        EXPECT_EQ(type, c.type);
        int row = -1;
        int32_t lf = -1;
        ASSERT_TRUE(DmdFormatForType(type, &row, &lf));
        EXPECT_EQ(lf, c.lineFormat);
        EXPECT_EQ(BUILTIN_DMD_FORMATS[row].Columns(), c.columns);
        EXPECT_EQ(ApplyDmdFormatToRegister1(initBits, BUILTIN_DMD_FORMATS[row], 0x402), c.r1);
    }
    for (uint32_t code : {4u, 6u, 8u, 9u, 14u})
        EXPECT_EQ(DmdTypeFromStatusCode(code), OZM_DMD_NONE) << code;
    int row;
    int32_t lf;
    EXPECT_FALSE(DmdFormatForType(12, &row, &lf)); // the exported WXGA code is not an internal one
}

TEST(DmdFormat, FieldsByNumberAndCopiesOfValues) {
    const CDmdFormatDescriptor& hd = BUILTIN_DMD_FORMATS[DMD_FORMAT_1920x1080];
    const uint32_t expected[20] = {2500, 2500, 1920, 64, 256, 0,    240,  1, 4, 15,
                                   2,    8,    0,    0,  0,   1079, 1080, 0, 8, 0};
    for (int k = 0; k < 20; ++k)
        EXPECT_EQ(hd.Field(k), expected[k]) << k;
    CDmdFormatDescriptor copy = hd;
    copy.SetField(0, 5000);
    copy.SetField(16, 0x12345); // 16 bits wide
    EXPECT_EQ(copy.Field(0), 5000u);
    EXPECT_EQ(copy.Field(16), 0x2345u);
    EXPECT_EQ(hd.Field(0), 2500u);
    // Board versions other than 0x402 take bit 1 from the format's flag and clear bit 49.
    EXPECT_EQ(ApplyDmdFormatToRegister1(1ull << 49, hd, 0x401) & (1ull << 49 | 2), 0u);
}

} // namespace
} // namespace ozm::v42
