// The sparse SDRAM: zero until written, exact across page boundaries, nothing outside the module.
#include <ozm/sim/sdram_model.h>

#include <gtest/gtest.h>

#include <numeric>

namespace ozm::sim {
namespace {

TEST(SdramModel, ReadsZeroUntilWrittenAndKeepsBytesAcrossPages) {
    SdramModel sdram(kSdramUnits2GiB);
    EXPECT_EQ(sdram.read(12345, 128), std::vector<uint8_t>(128, 0));
    EXPECT_EQ(sdram.touchedPages(), 0u);

    // 3 units starting one unit before a page boundary: spans two pages.
    std::vector<uint8_t> data(3 * 64);
    std::iota(data.begin(), data.end(), uint8_t{1});
    const uint64_t unit = SdramModel::kPageBytes / 64 - 1;
    ASSERT_TRUE(sdram.write(unit, data.data(), data.size()));
    EXPECT_EQ(sdram.touchedPages(), 2u);
    EXPECT_EQ(sdram.read(unit, data.size()), data);
    // The bytes around it stay zero.
    EXPECT_EQ(sdram.read(unit - 1, 64), std::vector<uint8_t>(64, 0));
    EXPECT_EQ(sdram.read(unit + 3, 64), std::vector<uint8_t>(64, 0));
}

TEST(SdramModel, RefusesRangesOutsideTheModule) {
    SdramModel sdram(kSdramUnits2GiB);
    const uint8_t byte[64] = {7};
    EXPECT_TRUE(sdram.write(kSdramUnits2GiB - 1, byte, 64));
    EXPECT_FALSE(sdram.write(kSdramUnits2GiB, byte, 1));
    EXPECT_FALSE(sdram.write(kSdramUnits2GiB - 1, byte, 65));
    EXPECT_TRUE(sdram.read(kSdramUnits2GiB - 2, 128).size() == 128);
    EXPECT_TRUE(sdram.read(kSdramUnits2GiB - 1, 128).empty());
    EXPECT_FALSE(sdram.contains(~0ull, 2)); // no wrap
    EXPECT_EQ(sdram.read(kSdramUnits2GiB - 1, 1)[0], 7);

    sdram.setUnits(kSdramUnits4GiB);
    EXPECT_TRUE(sdram.write(kSdramUnits4GiB - 1, byte, 64));
    EXPECT_EQ(sdram.read(kSdramUnits2GiB - 1, 1)[0], 7); // growing keeps what was written
}

} // namespace
} // namespace ozm::sim
