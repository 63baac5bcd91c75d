// Transfer header groups, tag arithmetic and the SDRAM reservation list.
#include "device/sdram_transfer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace ozm::v42 {
namespace {

// 0xFF minus the byte sum, bits in reverse order.
uint8_t checkByte(const uint8_t* g) {
    // The subtraction is done in int and goes negative when the four bytes sum past 0xFF; the cast
    // then wraps the result modulo 256.
    const uint8_t v = static_cast<uint8_t>(0xFF - (g[0] + g[1] + g[2] + g[3]));
    uint8_t r = 0;
    // Bit i of v moves to bit 7 - i. For {0x02, 0x08, 0, 0} the sum is 10, v is 0xF5 (11110101)
    // and the result is 0xAF (10101111), the value asserted below.
    for (int i = 0; i < 8; ++i)
        r = static_cast<uint8_t>(r | ((v >> i) & 1) << (7 - i));
    return r;
}

// Each group takes five bytes: four data bytes read little-endian here, then its check byte. So
// group 1's check is bytes[9] and group 2's is bytes[14].
uint32_t group(const SdramTransferHeader& h, int g) {
    const uint8_t* p = h.bytes + 5 * g;
    // p[3] is widened first so that the shift by 24 is done in unsigned arithmetic.
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

TEST(SdramTransferHeader, ChecksFieldsAndByteCount) {
    SdramTransferHeader h;
    std::memset(h.bytes, 0xAA, sizeof h.bytes);
    const SdramTransferHeader untouched = h;
    // A refused count of 65 must leave every byte of the 0xAA-filled header unchanged, while 64
    // and 276480 (4320 units of 64) are accepted.
    EXPECT_EQ(BuildSdramTransferHeader(&h, 65, 0, 0, 1, 0), OZM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(std::memcmp(&h, &untouched, sizeof h), 0);

    std::memset(h.bytes, 0, sizeof h.bytes);
    EXPECT_EQ(BuildSdramTransferHeader(&h, 64, 0, 0, 1, 0), OZMINT_SUCCESS);
    EXPECT_EQ(BuildSdramTransferHeader(&h, 276480, 4316, 3, -7, 1079), OZMINT_SUCCESS);
    // Group 1 packs words per line minus one in bits 0-3, the step in a 10-bit two's complement
    // field from bit 4 (-7 & 0x3FF = 0x3F9) and lines minus one from bit 14. Group 2 holds the
    // start address.
    EXPECT_EQ(group(h, 1), 3u | (0x3F9u << 4) | (1079u << 14));
    EXPECT_EQ(group(h, 2), 4316u);
    EXPECT_EQ(h.bytes[9], checkByte(h.bytes + 5));
    EXPECT_EQ(h.bytes[14], checkByte(h.bytes + 10));
    EXPECT_EQ(checkByte(std::array<uint8_t, 4>{0x02, 0x08, 0, 0}.data()), 0xAF);
}

TEST(SdramTransferHeader, StepAndAddressLimits) {
    struct Case {
        int32_t step;
        uint32_t address;
        bool ok;
    };
    // The accepted steps run from -512 to 511, the span of that 10-bit field, and addresses must
    // stay below 2^26.
    const Case cases[] = {{-512, 0, true},           {511, 0, true},      {512, 0, false}, {-513, 0, false},
                          {1, (1u << 26) - 1, true}, {1, 1u << 26, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        SdramTransferHeader h{};
        // A sentinel in group 1's check byte shows whether a refused header got its check bytes
        // written.
        h.bytes[9] = 0x77;
        EXPECT_EQ(BuildSdramTransferHeader(&h, 64, c.address, 0, c.step, 0) == OZMINT_SUCCESS, c.ok);
        if (!c.ok) {
            EXPECT_EQ(h.bytes[9], 0x77); // the groups are written, their check bytes are not
            // Even a refused step is found in group 1, cut to its low 10 bits, so 512 shows as
            // 0x200.
            EXPECT_EQ((group(h, 1) >> 4) & 0x3FF, static_cast<uint32_t>(c.step) & 0x3FF);
        }
    }
}

// Each generation holds numbers 0 to 49. The tag after number 49 is number 0 of the next
// generation, and generation 3 wraps to generation 0.
TEST(TransferTags, NumbersWrapIntoTheNextGeneration) {
    EXPECT_EQ(NextTransferTag(MakeTransferTag(0, 0)), MakeTransferTag(0, 1));
    EXPECT_EQ(NextTransferTag(MakeTransferTag(1, 48)), MakeTransferTag(1, 49));
    EXPECT_EQ(NextTransferTag(MakeTransferTag(1, 49)), MakeTransferTag(2, 0));
    EXPECT_EQ(NextTransferTag(MakeTransferTag(3, 49)), MakeTransferTag(0, 0));
}

// Each case adds a, then b, to an empty list. A reservation covers count runs of length units
// spaced stride apart, so {90, 20, 100, 2} covers 90-110 and 190-210: start 205 collides and 150
// falls in the gap. Per the expected results, two kind-0 ranges may overlap, any overlap with kind
// 1 is refused, and ranges that only touch (0-100 and 100-200) do not collide.
TEST(SdramReservationList, OverlapTable) {
    struct Res {
        int32_t kind;
        uint32_t start, length, stride, count;
    };
    struct Case {
        const char* name;
        Res a, b;
        uint32_t result; // of adding b after a
    };
    const Case cases[] = {
        {"shared over shared", {0, 0, 100, 100, 1}, {0, 0, 100, 100, 1}, OZMINT_SUCCESS},
        {"exclusive over shared", {0, 0, 100, 100, 1}, {1, 50, 10, 100, 1}, OZM_ERR_RANGE_IN_USE},
        {"shared over exclusive", {1, 0, 100, 100, 1}, {0, 99, 1, 100, 1}, OZM_ERR_RANGE_IN_USE},
        {"exclusive over exclusive", {1, 0, 100, 100, 1}, {1, 0, 1, 100, 1}, OZM_ERR_RANGE_IN_USE},
        {"adjacent", {1, 0, 100, 100, 1}, {1, 100, 100, 100, 1}, OZMINT_SUCCESS},
        {"wrapping ranges meet a later row", {1, 90, 20, 100, 2}, {1, 205, 3, 100, 1}, OZM_ERR_RANGE_IN_USE},
        {"wrapping ranges miss a gap", {1, 90, 20, 100, 2}, {1, 150, 3, 100, 1}, OZMINT_SUCCESS},
        {"interleaved planes", {1, 0, 10, 100, 5}, {1, 10, 10, 100, 5}, OZMINT_SUCCESS},
        {"interleaved planes meet", {1, 0, 10, 100, 5}, {1, 409, 10, 100, 5}, OZM_ERR_RANGE_IN_USE},
        {"different strides compare spans", {1, 0, 10, 100, 3}, {1, 205, 1, 50, 1}, OZM_ERR_RANGE_IN_USE},
        {"different strides apart", {1, 0, 10, 100, 3}, {1, 210, 1, 50, 1}, OZMINT_SUCCESS},
        {"one range longer than the stride", {1, 10, 250, 100, 1}, {1, 150, 1, 100, 1}, OZM_ERR_RANGE_IN_USE},
        {"one long range against repeats", {1, 10, 250, 100, 1}, {1, 60, 5, 100, 3}, OZM_ERR_RANGE_IN_USE},
        {"one long range before repeats", {1, 10, 250, 100, 1}, {1, 260, 5, 100, 3}, OZMINT_SUCCESS},
        {"stride 0", {1, 0, 1, 1, 1}, {1, 10, 1, 0, 1}, OZM_ERR_INVALID_ARGUMENT},
        {"stride below length", {1, 0, 1, 1, 1}, {1, 10, 20, 10, 2}, OZM_ERR_INVALID_ARGUMENT},
        {"start + length wraps", {1, 0, 1, 1, 1}, {1, 0xFFFFFFF0u, 0x20, 0x100, 1}, OZM_ERR_INVALID_ARGUMENT},
        {"count 0", {1, 0, 100, 100, 1}, {1, 0, 100, 100, 0}, OZMINT_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SdramReservationList list;
        ASSERT_EQ(list.Add(c.a.kind, c.a.start, c.a.length, c.a.stride, c.a.count), OZMINT_SUCCESS);
        EXPECT_EQ(list.Add(c.b.kind, c.b.start, c.b.length, c.b.stride, c.b.count), c.result);
        // A refused b leaves only a stored, and so does an accepted b with count 0, which adds no
        // record.
        const size_t expected = c.result == OZMINT_SUCCESS && c.b.count > 0 ? 2 : 1;
        EXPECT_EQ(list.Records().size(), expected);
    }
}

TEST(SdramReservationList, RemoveNeedsAnExactMatch) {
    SdramReservationList list;
    ASSERT_EQ(list.Add(1, 800, 80, 8000, 4), OZMINT_SUCCESS);
    // These three calls differ from the stored record in kind, count or length, and each leaves
    // the record in place.
    list.Remove(0, 800, 80, 8000, 4);
    list.Remove(1, 800, 80, 8000, 3);
    list.Remove(1, 800, 88, 8000, 4);
    EXPECT_EQ(list.Records().size(), 1u);
    list.Remove(1, 800, 80, 8000, 4);
    EXPECT_TRUE(list.Records().empty());
    // Positions beyond 31 bits (units x 8 of a 4 GiB module) keep their order.
    ASSERT_EQ(list.Add(1, 0x80000000u, 100, 0x10000000u, 2), OZMINT_SUCCESS);
    // The first add covers 0x80000000-0x80000064 and 0x90000000-0x90000064, so 0x90000000 + 50
    // lands inside the second run. The add at 0x10 succeeds because unsigned ordering keeps it
    // below both runs.
    EXPECT_EQ(list.Add(1, 0x90000000u + 50, 10, 0x10000000u, 1), OZM_ERR_RANGE_IN_USE);
    EXPECT_EQ(list.Add(1, 0x10, 10, 0x10000000u, 1), OZMINT_SUCCESS);
}

} // namespace
} // namespace ozm::v42
