// The SO-DIMM evaluation: which timing record becomes active, its refresh fields, and the warnings.
#include "device/sdram_timing.h"
#include "spd_presets.h"

#include <gtest/gtest.h>

#include <functional>

namespace ozm::v42 {
namespace {

using namespace ozm::v42::test;

// The detected record becomes active only when the SPD data passes its checks. Otherwise the
// fallback, with DDR 0x004A4433 and refresh 80, is used, and exactly one warning names the failed
// check.
TEST(SdramTiming, SpdPresets) {
    struct Case {
        const char* name;
        std::function<Spd()> make;
        bool detected;
        uint32_t ddr;     // DDR configuration of the active record
        uint32_t refresh; // refresh time of the active record
        const char* warning;
    };
    const Case cases[] = {
        {"2 GiB", spd2GiB, true, 0x00304433, 52, nullptr},
        {"4 GiB refresh 195", [] { return spd4GiB(195); }, true, 0x004A4433, 78, nullptr},
        {"4 GiB refresh 200", [] { return spd4GiB(200); }, true, 0x004C4433, 80, nullptr},
        {"4 GiB refresh 205", [] { return spd4GiB(205); }, false, 0x004A4433, 80, SPD_WARNING_TIMING},
        {"bad checksum",
         [] {
             Spd s = spd2GiB();
             s[63] ^= 1;
             return s;
         },
         false, 0x004A4433, 80, SPD_WARNING_LAYOUT},
        {"1 GiB",
         [] {
             Spd s = spd2GiB();
             s[5] = 0;
             fixChecksum(s);
             return s;
         },
         false, 0x004A4433, 80, SPD_WARNING_SIZE},
        {"1 GiB with 2 ranks of 13 row bits",
         [] {
             // Two ranks of 13 row bits come out as a layout error, not as the unsupported size
             // that byte 5 = 0 gives.
             Spd s = spd2GiB();
             s[3] = 13;
             fixChecksum(s);
             return s;
         },
         false, 0x004A4433, 80, SPD_WARNING_LAYOUT},
        {"timing byte 0x81",
         [] {
             Spd s = spd2GiB();
             s[12] = 0x81;
             fixChecksum(s);
             return s;
         },
         false, 0x004A4433, 80, SPD_WARNING_TIMING},
        {"row bits 0xFF",
         [] {
             Spd s = spd2GiB();
             s[3] = 0xFF;
             fixChecksum(s);
             return s;
         },
         false, 0x004A4433, 80, SPD_WARNING_LAYOUT},
        {"column bits 0xFF",
         [] {
             Spd s = spd2GiB();
             s[4] = 0xFF;
             fixChecksum(s);
             return s;
         },
         false, 0x004A4433, 80, SPD_WARNING_LAYOUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Spd spd = c.make();
        // EvaluateSpd reads the raw bytes and returns the detected record, the choice and the
        // warnings in one value.
        const SpdEvaluation e = EvaluateSpd(spd.data());
        EXPECT_EQ(e.useDetected, c.detected);
        // When the data is refused, e.detected is not checked; the fallback is the record that
        // counts.
        const SdramTimingRecord& active = e.useDetected ? e.detected : SDRAM_TIMING_FALLBACK;
        EXPECT_EQ(active.ddrConfiguration, c.ddr);
        EXPECT_EQ(active.refreshTime, c.refresh);
        if (c.warning) {
            ASSERT_EQ(e.warnings.size(), 1u);
            EXPECT_STREQ(e.warnings[0], c.warning);
        } else {
            EXPECT_TRUE(e.warnings.empty());
        }
    }
}

// A byte 31 with one bit set maps to a power of two, while 0x03, with two bits set, gives 0.
TEST(SdramTiming, ModuleSizeFromRankDensity) {
    Spd s{};
    s[5] = 1;
    // Moving the set bit from 0x01 to 0x10 multiplies the size by 16, from 2^34 to 2^38, but 0x20
    // gives the smaller 2^31.
    const std::pair<uint8_t, uint64_t> densities[] = {
        {0x20, 1ull << 31}, {0x01, 1ull << 34}, {0x10, 1ull << 38}, {0x03, 0}};
    for (auto [byte31, bits] : densities) {
        s[31] = byte31;
        EXPECT_EQ(ModuleSizeFromSpd(s.data()), bits) << int(byte31);
    }
}

} // namespace
} // namespace ozm::v42
