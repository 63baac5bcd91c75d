// OzmDevControl 2125, the area of interest: accepted until the first sequence is allocated, and the
// scheduler words of the area's programs as the board receives them.
#include <algorithm>
#include <array>
#include <vector>

#include "exports_fixture.h"

namespace exports {
namespace {

class AreaControl : public ExportsTest {};

constexpr int32_t Area(uint16_t firstRow, uint16_t rows) {
    return int32_t(firstRow | (uint32_t(rows) << 16));
}

TEST_F(AreaControl, AcceptedOnlyBeforeTheFirstSequence) {
    Alloc();
    int32_t value = -1;
    EXPECT_EQ(OzmDevInquire(id, OZM_DEV_AOI, &value), OZM_OK);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(OzmDevControl(id, OZM_DEV_AOI, Area(64, 32)), OZM_OK);
    EXPECT_EQ(OzmDevControl(id, OZM_DEV_AOI, Area(0, 16)), OZM_OK); // replaces the first area
    EXPECT_EQ(OzmDevInquire(id, OZM_DEV_AOI, &value), OZM_OK);
    EXPECT_EQ(value, Area(0, 16));
    // Rows beyond the array: rejected, and no area remains.
    EXPECT_EQ(OzmDevControl(id, OZM_DEV_AOI, Area(760, 16)), OZM_HS_INVALID_PARAMETER);
    EXPECT_EQ(OzmDevInquire(id, OZM_DEV_AOI, &value), OZM_OK);
    EXPECT_EQ(value, 0);

    int32_t seq = 0;
    ASSERT_EQ(OzmSeqAlloc(id, 1, 2, &seq), OZM_OK);
    EXPECT_EQ(OzmDevControl(id, OZM_DEV_AOI, Area(64, 32)), OZM_HS_DEVICE_ACTIVE);
    ASSERT_EQ(OzmSeqFree(id, seq), OZM_OK);
    // Still refused once the only sequence is gone.
    EXPECT_EQ(OzmDevControl(id, OZM_DEV_AOI, Area(64, 32)), OZM_HS_DEVICE_ACTIVE);
    EXPECT_EQ(OzmDevInquire(id, OZM_DEV_AOI, &value), OZM_OK);
    EXPECT_EQ(value, 0);
}

// The head of the area's MRP program as the board's MRP memory holds it. The board's SDRAM module is the
// simulator's 2 GiB one: page exponent e = 10, page overhead o = 7, refresh time f = 52 ticks.
//
// XGA, rows 64..95 (n = 32): s0 2500, g 1, s8 2, B 16, s10 0, s11 8, R 768.
//   W = 2*32*4 = 256; P = 512; C = 1*7 = 7; U = 1560-52 = 1508
//   worst = (1508+7-1+256)/1508*52 + 7 + 256 = 1*52 + 263 = 315
//   row load = 8*32 = 256; plane = max(2500+256, 315) = 2756; plane us = 2955/200 = 14; row groups 32
//   256 <= 315+40: d = (2800-2500+40)/200 = 1; r = 13*200-2500-6 = 94; tail = 94/8 = 11; mode 2
//   b = (315-200+40)/8 + 1 = 19 + 1 = 20
//   -> 0xA01E 0x8000 0x6000 0x13800+19 0xA41E 0x12800+(32-20-1) return return
//
// 1080p, rows 72..95 (n = 24): s0 2500, g 1, s8 4, B 15, s10 2, s11 8, R 1080.
//   W = 4*24*4 = 384; C = 1*7 = 7
//   worst = (1508+7-1+384)/1508*52 + 7 + 384 = 1*52 + 391 = 443
//   row load = 8*24 = 192; plane = max(2500+192, 443) = 2692; plane us = 2891/200 = 14; row groups 24
//   192 <= 443+40: d = 1; r = 94; tail = 11; mode 2
//   b = (443-200+40)/16 + 1 = 17 + 1 = 18
//   -> 0xA01E 0x8000 0x6000 0x13800+17 0xA41E 0x12800+(24-18-1) return return
// (max bit 1: no plane chain, so the chain's return follows the prologue's.)
class AreaWords : public AreaControl {
protected:
    std::array<uint32_t, 1024> Mrp() {
        std::array<uint32_t, 1024> m{};
        board->locked([&] {
            const auto& words = knobs->units->programs.mrp();
            std::copy(words.begin(), words.end(), m.begin());
        });
        return m;
    }
    // Sets the area on a board of `dmdCode` and finds `head` among the MRP words the control wrote.
    void ExpectAreaHead(uint8_t dmdCode, int32_t area, const std::vector<uint32_t>& head) {
        Plug(FatDate(2011, 7, 1), dmdCode);
        Alloc();
        const auto before = Mrp();
        ASSERT_EQ(OzmDevControl(id, OZM_DEV_AOI, area), OZM_OK);
        const auto after = Mrp();
        const auto at = std::search(after.begin(), after.end(), head.begin(), head.end());
        ASSERT_NE(at, after.end());
        const auto index = size_t(at - after.begin());
        EXPECT_FALSE(std::equal(head.begin(), head.end(), before.begin() + index)) << index;
    }
    static constexpr uint32_t kReturn = 0x14000;
};

TEST_F(AreaWords, Xga) {
    ExpectAreaHead(sim::dmd::kXga, Area(64, 32),
                   {0xA01E, 0x8000, 0x6000, 0x13813, 0xA41E, 0x1280B, kReturn, kReturn});
}

TEST_F(AreaWords, Fullhd1080p) {
    ExpectAreaHead(sim::dmd::k1080p, Area(72, 24),
                   {0xA01E, 0x8000, 0x6000, 0x13811, 0xA41E, 0x12805, kReturn, kReturn});
}

} // namespace
} // namespace exports
