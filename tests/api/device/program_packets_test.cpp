// Program-memory packets: lengths by the rules, and the bytes of each group layout.
#include "device/program_packets.h"

#include <gtest/gtest.h>

#include <vector>

namespace ozm::v42 {
namespace {

// A 9-byte group holds 4 words, and a packet holds a 3-byte header plus at most 256 groups: 1024
// words make 3 + 256 * 9 = 2307 bytes, and 1028 words would need 257 groups. A start or count that
// is not a whole number of groups, or a count of 0, gives 0. The group number is the first
// argument times 256 plus the start over four. So 0x7F with 1020 reaches 0x7FFF, and 1024 would
// overflow it to 0x8000.
TEST(ProgramPackets, Lengths) {
    EXPECT_EQ(WordPacketLength(4, 0, 1024), 2307u);
    EXPECT_EQ(WordPacketLength(4, 0, 1028), 0u);
    EXPECT_EQ(WordPacketLength(4, 2, 4), 0u);
    EXPECT_EQ(WordPacketLength(4, 0, 6), 0u);
    EXPECT_EQ(WordPacketLength(4, 0, 0), 0u);
    EXPECT_EQ(WordPacketLength(0x7F, 1020, 4), 12u); // last group 0x7FFF
    EXPECT_EQ(WordPacketLength(0x7F, 1024, 4), 0u);  // group 0x8000
    // Nine-bit groups take 8 values in 9 bytes, and byte groups take 8 values in 8 bytes: 3 + 2048
    // makes 2051. A misaligned start (4 of 8) or count (12 of 8) gives 0.
    EXPECT_EQ(NinePacketLength(0, 2048), 2307u);
    EXPECT_EQ(BytePacketLength(0, 2048), 2051u);
    EXPECT_EQ(BytePacketLength(0, 2056), 0u);
    EXPECT_EQ(BytePacketLength(4, 8), 0u);
    EXPECT_EQ(NinePacketLength(8, 12), 0u);
}

TEST(ProgramPackets, WordGroupsCarryBits16And17InTheirFirstByte) {
    // The first byte of each group gathers bits 16-17 of word i at bits 2i and 2i+1. So 0x3FFFF
    // gives 0x03, 0x20000 gives 0x20 and 0xFFF1ABCD gives 0x40. The low 16 bits of each word
    // follow, low byte first.
    const uint32_t words[8] = {0x3FFFF, 0x00001, 0x20000, 0xFFF1ABCD, 1, 2, 3, 4};
    std::vector<uint8_t> out(21);
    ASSERT_EQ(EncodeWordPacket(PROGRAM_SELECTOR_RCP, 0x7F8, 8, words, out.data()), 21u);
    // The header holds the group's low byte, then its high byte with 0x80 set, then the group
    // count.
    const std::vector<uint8_t> expected = {0xFE,
                                           0x85,
                                           2, // group 0x5FE, 9-byte groups, 2 groups
                                           0x03 | 0x20 | 0x40,
                                           0xFF,
                                           0xFF,
                                           1,
                                           0,
                                           0,
                                           0,
                                           0xCD,
                                           0xAB, // bits 18-31 of the fourth word are dropped
                                           0,
                                           1,
                                           0,
                                           2,
                                           0,
                                           3,
                                           0,
                                           4,
                                           0};
    EXPECT_EQ(out, expected);
    // An empty span writes no header: a count byte of 0 would announce 256 groups.
    EXPECT_EQ(EncodeWordPacket(PROGRAM_SELECTOR_MRP, 0, 0, words, out.data()), 0u);
}

TEST(ProgramPackets, BplutAndNineBitPackets) {
    std::vector<uint8_t> table(2048, 0);
    std::vector<uint8_t> out(2051);
    ASSERT_EQ(EncodeBytePacket(0, 2048, table.data(), out.data()), 2051u);
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(out[1], 0x07);
    EXPECT_EQ(out[2], 0x00); // 256 groups

    // The first byte's bit i is bit 8 of value i: 0x1FF, 0x100 and 0x180 set bits 0, 2 and 7,
    // while 0xFE01 has bit 8 clear. Each value's low byte follows.
    const uint16_t values[8] = {0x1FF, 0, 0x100, 0xFE01, 5, 6, 7, 0x180};
    std::vector<uint8_t> nine(12);
    ASSERT_EQ(EncodeNinePacket(4088, 8, values, nine.data()), 12u);
    const std::vector<uint8_t> expected = {0xFF, 0x89, 1, 0x80 | 0x04 | 0x01, 0xFF, 0, 0, 1, 5, 6, 7, 0x80};
    EXPECT_EQ(nine, expected);
}

} // namespace
} // namespace ozm::v42
