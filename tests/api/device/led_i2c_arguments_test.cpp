/*
 * Checks the LED board's I2C argument checks and encoding: write and read arguments against their
 * ranges, protected addresses and firmware feature bits, the address word built for a transfer,
 * and the module found from an address pair. Each table test passes one row at a time to the
 * function under test and compares the returned code, so each row isolates one rule. The feature
 * bits passed in stand for what the firmware supports, and a missing bit turns an otherwise valid
 * request into OZM_HS_UPDATE_REQUIRED.
 */
#include <gtest/gtest.h>

#include "device/led_i2c_arguments.h"
#include "ozmV42.h"
#include "transport/board_connection.h"

using namespace ozm::v42;
using namespace ozm::transport;

namespace {

// Every feature bit is set, so the range tests below can fail only on the arguments themselves.
constexpr uint32_t kAll = OZM_FEATURE_I2C_ZERO_LENGTH | OZM_FEATURE_I2C_WRITE_BIT0_CLEAR |
                          OZM_FEATURE_I2C_WRITE_BIT0_SET | OZM_FEATURE_I2C_WIDTH4 |
                          OZM_FEATURE_I2C_ADDR0_PIN13;

TEST(LedI2cArguments, WriteRangesAndProtectedAddresses) {
    // The rows show the write rules: a sub-address up to 255 in mode 1 and up to 65535 in mode 2,
    // none in modes 0 and 4, modes only 0 to 4, length 0 to 4096, an even address below 256 other
    // than 0x32 and 0xA0 to 0xA4, address 0 only together with general-call flag bit 31, and flag
    // bit 0 as the only other accepted flag.
    struct Case {
        int32_t address, flags, mode, sub, length;
        int32_t code;
    } cases[] = {
        {0x50, 0, 1, 255, 4, OZM_OK},
        {0x50, 0, 1, 256, 4, OZM_HS_INVALID_PARAMETER},
        {0x52, 0, 2, 65535, 4096, OZM_OK},
        {0x52, 0, 2, 65536, 4, OZM_HS_INVALID_PARAMETER},
        {0x52, 0, 3, -1, 4, OZM_HS_INVALID_PARAMETER},
        {0x50, 0, 0, 1, 4, OZM_HS_INVALID_PARAMETER}, // no sub-address in mode 0
        {0x50, 0, 4, 1, 4, OZM_HS_INVALID_PARAMETER}, // nor in mode 4
        {0x50, 0, 5, 0, 4, OZM_HS_INVALID_PARAMETER},
        {0x50, 0, -1, 0, 4, OZM_HS_INVALID_PARAMETER},
        {0x50, 0, 1, 0, 4097, OZM_HS_INVALID_PARAMETER},
        {0x50, 0, 1, 0, -1, OZM_HS_INVALID_PARAMETER},
        {0x33, 0, 1, 0, 4, OZM_HS_INVALID_PARAMETER}, // odd
        {256, 0, 1, 0, 4, OZM_HS_INVALID_PARAMETER},
        {-2, 0, 1, 0, 4, OZM_HS_INVALID_PARAMETER},
        {0x32, 0, 1, 0, 4, OZM_HS_INVALID_PARAMETER}, // temperature sensor
        {0xA0, 0, 1, 0, 4, OZM_HS_INVALID_PARAMETER}, // boot EEPROM
        {0xA2, 0, 1, 0, 4, OZM_HS_INVALID_PARAMETER},
        {0xA4, 0, 1, 0, 4, OZM_HS_INVALID_PARAMETER},
        {0xA6, 0, 1, 0, 4, OZM_OK},
        {0, 0, 1, 0, 4, OZM_HS_INVALID_PARAMETER},                       // address 0 only as a general call
        {0x50, 2, 1, 0, 4, OZM_HS_INVALID_PARAMETER},                    // unknown flag
        {0x50, int32_t(0x80000000u), 1, 0, 4, OZM_HS_INVALID_PARAMETER}, // general call to another address
        {0, int32_t(0x80000002u), 1, 0, 4, OZM_HS_INVALID_PARAMETER},
        {0, int32_t(0x80000000u), 1, 0, 4, OZM_OK},
        {0, int32_t(0x80000001u), 0, 0, 4, OZM_OK},
        {0, int32_t(0x80000000u), 4, 0, 0, OZM_OK},
        // Address word 0 (mode 0, bus bit 0 clear) is a general call like any other.
        {0, int32_t(0x80000000u), 0, 0, 4, OZM_OK},
        {0, int32_t(0x80000000u), 0, 0, 0, OZM_OK},
        {0, 0, 0, 0, 4, OZM_HS_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address << " " << c.flags << " " << std::dec
                                        << c.mode << " " << c.sub << " " << c.length);
        EXPECT_EQ(CheckI2cWriteArguments(c.address, c.flags, c.mode, c.sub, c.length, kAll), c.code);
    }
}

TEST(LedI2cArguments, WriteNeedsFirmwareFeatures) {
    // Each row clears one feature bit and asks for something that needs it: mode 4, zero length,
    // flag bit 0 clear or set, or a general call with bit 0.
    struct Case {
        uint32_t features;
        int32_t flags, mode, length;
        int32_t code;
    } cases[] = {
        {kAll & ~OZM_FEATURE_I2C_WIDTH4, 0, 4, 4, OZM_HS_UPDATE_REQUIRED},
        {kAll & ~OZM_FEATURE_I2C_ZERO_LENGTH, 0, 1, 0, OZM_HS_UPDATE_REQUIRED},
        {kAll & ~OZM_FEATURE_I2C_WRITE_BIT0_CLEAR, 0, 1, 4, OZM_HS_UPDATE_REQUIRED},
        {kAll & ~OZM_FEATURE_I2C_WRITE_BIT0_SET, 1, 1, 4, OZM_HS_UPDATE_REQUIRED},
        {kAll & ~OZM_FEATURE_I2C_WRITE_BIT0_SET, 0, 1, 4, OZM_OK},
        {kAll & ~OZM_FEATURE_I2C_ADDR0_PIN13, int32_t(0x80000001u), 1, 4, OZM_HS_UPDATE_REQUIRED},
        // The feature test comes before the flag test: an unknown flag on old firmware still answers 1014.
        {kAll & ~OZM_FEATURE_I2C_WRITE_BIT0_CLEAR, 2, 1, 4, OZM_HS_UPDATE_REQUIRED},
    };
    for (const auto& c : cases) {
        // A general call must use address 0, so the address follows the flag; otherwise 0x50 keeps
        // the address rules out of the way.
        const int32_t address = (c.flags & int32_t(0x80000000u)) ? 0 : 0x50;
        EXPECT_EQ(CheckI2cWriteArguments(address, c.flags, c.mode, 0, c.length, c.features), c.code)
            << std::hex << c.features << " " << c.flags;
    }
}

TEST(LedI2cArguments, Read) {
    // Reads differ from writes: zero length is refused, mode 0 reads are allowed, the even
    // addresses 0xA0 to 0xA4 are readable while their odd neighbours are not, and address 0 needs
    // no general-call flag.
    struct Case {
        int32_t address, mode, sub, length;
        uint32_t features;
        int32_t code;
    } cases[] = {
        {0x50, 1, 0, 4, kAll, OZM_OK},
        {0x50, 0, 0, 4, kAll, OZM_OK},
        {0x50, 1, 0, 0, kAll, OZM_HS_INVALID_PARAMETER},
        {0x50, 2, 70000, 4, kAll, OZM_HS_INVALID_PARAMETER},
        {0x32, 1, 0, 4, kAll, OZM_HS_INVALID_PARAMETER},
        {0x50, 4, 0, 4, kAll & ~OZM_FEATURE_I2C_WIDTH4, OZM_HS_UPDATE_REQUIRED},
        {0xA0, 1, 0, 4, kAll, OZM_OK},
        {0xA2, 1, 0, 4, kAll, OZM_OK},
        {0xA4, 1, 0, 4, kAll, OZM_OK},
        {0xA1, 1, 0, 4, kAll, OZM_HS_INVALID_PARAMETER},
        {0xA3, 1, 0, 4, kAll, OZM_HS_INVALID_PARAMETER},
        {0xA5, 1, 0, 4, kAll, OZM_HS_INVALID_PARAMETER},
        // Address 0 may be read in every mode, address word 0 (mode 0) among them.
        {0, 1, 0, 4, kAll, OZM_OK},
        {0, 2, 0x10, 4, kAll, OZM_OK},
        {0, 4, 0, 4, kAll, OZM_OK},
        {0, 0, 0, 4, kAll, OZM_OK},
        {0, 0, 0, 32, kAll, OZM_OK},
        {0, 0, 0, 0, kAll, OZM_HS_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address << " " << std::dec << c.mode << " " << c.sub
                                        << " " << c.length);
        EXPECT_EQ(CheckI2cReadArguments(c.address, c.mode, c.sub, c.length, c.features), c.code);
    }
}

TEST(LedI2cArguments, AddressWord) {
    // In these cases the address fills the low byte and flag bit 0 sets bit 0, so 0x50 becomes
    // 0x51. Modes 1 to 3 land in bits 8 and 9, so mode 1 gives 0x100. Mode 4 sets bit 15 instead,
    // giving 0x8052.
    EXPECT_EQ(I2cTransferWord(0x50, 0, 0), 0x0050);
    EXPECT_EQ(I2cTransferWord(0x50, 1, 1), 0x0151);
    EXPECT_EQ(I2cTransferWord(0x52, 0, 2), 0x0252);
    EXPECT_EQ(I2cTransferWord(0x52, 0, 3), 0x0352);
    EXPECT_EQ(I2cTransferWord(0x52, 0, 4), 0x8052);
    EXPECT_EQ(I2cTransferWord(0, int32_t(0x80000001u), 0), 0x0001);
}

TEST(LedI2cArguments, ModuleAddressPairs) {
    // Both accepted pairs fit an upper word of 0x40 + 2 × module and a lower word of 0x18 + 2 ×
    // module; module 2 gives 0x44 and 0x1C.
    EXPECT_EQ(LedModuleOfAddressPair((0x40ull << 32) | 0x18), 0);
    EXPECT_EQ(LedModuleOfAddressPair((0x44ull << 32) | 0x1C), 2);
    EXPECT_EQ(LedModuleOfAddressPair((0x40ull << 32) | 0x1A), -1); // DAC of another module
    EXPECT_EQ(LedModuleOfAddressPair((0x41ull << 32) | 0x19), -1); // odd addresses
    EXPECT_EQ(LedModuleOfAddressPair((0x46ull << 32) | 0x1E), -1); // module 3 does not exist
    // A bit set above the upper address byte also makes the pair invalid.
    EXPECT_EQ(LedModuleOfAddressPair((1ull << 40) | (0x40ull << 32) | 0x18), -1);
}

} // namespace
