// Pipe-2 packets into the program memories: each group layout decoded, packets cut at any byte, faults
// that fail the request.
#include <ozm/sim/program_memories.h>

#include <gtest/gtest.h>

#include <vector>

namespace ozm::sim {
namespace {

using Bytes = std::vector<uint8_t>;

// Packs a packet header into three bytes: the low eight address bits, then the higher address bits
// with 0x80 set for 9-byte groups, then the low byte of the group count. For example,
// header(0x3FF, 1, true) gives {0xFF, 0x83, 0x01}. A count of 256 becomes 0, which the tests use
// to mean 256 groups.
Bytes header(uint32_t address, uint32_t groups, bool nine) {
    return {uint8_t(address), uint8_t((address >> 8) | (nine ? 0x80 : 0)), uint8_t(groups & 0xFF)};
}

// Four 18-bit words as one 9-byte group, written out by hand.
Bytes wordGroup(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) {
    // Byte 0 starts at zero and collects bits 16-17 of word k at bit 2k. Bytes 1+2k and 2+2k hold
    // that word's low and high byte. For w0 = 0x3FFFF this puts 3 in byte 0 and 0xFF, 0xFF after
    // it; for w3 = 0x1ABCD it adds 0x40 to byte 0 and writes 0xCD, 0xAB.
    const uint32_t w[4] = {w0, w1, w2, w3};
    Bytes g(9);
    for (int k = 0; k < 4; ++k) {
        g[0] = uint8_t(g[0] | ((w[k] >> 16) & 3) << (2 * k));
        g[1 + 2 * k] = uint8_t(w[k]);
        g[2 + 2 * k] = uint8_t(w[k] >> 8);
    }
    return g;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The group address picks both the table and the offset into it. For example, 0x3FF is 0xFF groups
// past 0x300, which the next test shows is MRP word 0, so its four words land at 1020-1023.
TEST(ProgramMemories, DecodesEveryGroupLayout) {
    ProgramMemories m;
    const Bytes stream = cat({
        header(0x3FF, 1, true), wordGroup(0x3FFFF, 0x00001, 0x20000, 0x1ABCD), // MRP words 1020-1023
        header(0x400, 2, true), wordGroup(1, 2, 3, 4), wordGroup(0x10000, 0, 0, 0x2FFFF), // RCP 0-7
        header(0x60A, 1, true), Bytes{0x9A, 1, 2, 3, 4, 5, 6, 7, 8},         // queue entry 1, row 2
        header(0x7FF, 1, false), Bytes{1, 2, 3, 4, 5, 6, 7, 8},              // BPLUT 2040-2047
        header(0x9FF, 1, true), Bytes{0xA5, 10, 11, 12, 13, 14, 15, 16, 17}, // 9-bit 4088-4095
    });
    ASSERT_TRUE(m.feed(stream, 7));
    EXPECT_EQ(m.mrp()[1020], 0x3FFFFu);
    EXPECT_EQ(m.mrp()[1021], 1u);
    EXPECT_EQ(m.mrp()[1022], 0x20000u);
    EXPECT_EQ(m.mrp()[1023], 0x1ABCDu);
    EXPECT_EQ(m.rcp()[3], 4u);
    EXPECT_EQ(m.rcp()[4], 0x10000u);
    EXPECT_EQ(m.rcp()[7], 0x2FFFFu);
    // Byte 0x9A is split by nibble: 0xA becomes bits 32-35 of the first word, above bytes 1-4, and
    // 9 becomes the same bits of the second word, above bytes 5-8.
    EXPECT_EQ(m.queueWord(1, 2, 0), 0xA04030201ull);
    EXPECT_EQ(m.queueWord(1, 2, 1), 0x908070605ull);
    EXPECT_EQ(m.bplut()[2040], 1);
    EXPECT_EQ(m.bplut()[2047], 8);
    EXPECT_EQ(m.nineBit()[4088], 0x10Au); // 0xA5: bits 0, 2, 5, 7
    EXPECT_EQ(m.nineBit()[4089], 11u);
    EXPECT_EQ(m.nineBit()[4090], 0x10Cu);
    EXPECT_EQ(m.nineBit()[4095], 0x111u);
    ASSERT_EQ(m.packets().size(), 5u);
    EXPECT_EQ(m.packets()[1].address, 0x400u);
    // The 3-byte header plus two 9-byte groups gives 21 bytes.
    EXPECT_EQ(m.packets()[1].bytes.size(), 21u);
    EXPECT_EQ(m.packets()[3].request, 7u);
}

TEST(ProgramMemories, PacketsSpanRequestsAtAnyByte) {
    Bytes bplut = header(0x700, 0, false); // 0 = 256 groups: the whole table
    for (int i = 0; i < 2048; ++i)
        bplut.push_back(uint8_t(i * 7));
    const Bytes stream = cat({bplut, header(0x500, 1, true), wordGroup(5, 6, 7, 8)});
    // Cuts at 1-4 fall in or just after the first header, 11 falls in the table data, 2051 falls
    // exactly at the packet's end (3 + 2048), and 2052 falls inside the second header.
    for (size_t cut : {1u, 2u, 3u, 4u, 11u, 2051u, 2052u}) {
        ProgramMemories m;
        ASSERT_TRUE(m.feed(std::span<const uint8_t>(stream.data(), cut), 0));
        ASSERT_TRUE(m.feed(std::span<const uint8_t>(stream.data() + cut, stream.size() - cut), 1));
        EXPECT_EQ(m.bplut()[2047], uint8_t(2047 * 7)) << cut;
        // 0x500 is 0x100 groups past the RCP start 0x400, so word 3 of that group is at index 4 *
        // 0x100 + 3.
        EXPECT_EQ(m.rcp()[4 * 0x100 + 3], 8u) << cut;
        ASSERT_EQ(m.packets().size(), 2u);
        EXPECT_EQ(m.packets()[0].bytes.size(), 2051u);
        // A packet belongs to the request that delivers its last byte, so only cuts of 2051 or
        // more finish it in request 0.
        EXPECT_EQ(m.packets()[0].request, cut >= 2051 ? 0u : 1u);
    }
}

TEST(ProgramMemories, FaultsFailTheRequestAndResetTheParser) {
    struct Case {
        const char* name;
        Bytes header;
        PacketFault fault;
    };
    const Case cases[] = {
        {"below the MRP", header(0x2FF, 1, true), PacketFault::Unmapped},
        {"above the 9-bit table", header(0xA00, 1, true), PacketFault::Unmapped},
        {"MRP into RCP", header(0x3FF, 2, true), PacketFault::CrossesRegion},
        {"256 groups from 0x9FF", header(0x9FF, 0, true), PacketFault::CrossesRegion},
        {"BPLUT with 9-byte groups", header(0x700, 1, true), PacketFault::GroupSize},
        {"RCP with 8-byte groups", header(0x400, 1, false), PacketFault::GroupSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramMemories m;
        // A good packet before the bad one in the same request still lands.
        const Bytes stream = cat({header(0x300, 1, true), wordGroup(1, 1, 1, 1), c.header, Bytes(9, 0xFF)});
        EXPECT_FALSE(m.feed(stream, 0));
        EXPECT_EQ(m.lastFault(), c.fault);
        // After a fault the parser is not left inside the bad packet, so the next request must
        // begin with a header.
        EXPECT_FALSE(m.midPacket());
        EXPECT_EQ(m.mrp()[0], 1u);
        // The next request starts with a fresh header.
        EXPECT_TRUE(m.feed(cat({header(0x300, 1, true), wordGroup(2, 2, 2, 2)}), 1));
        EXPECT_EQ(m.mrp()[0], 2u);
    }
}

TEST(ProgramMemories, RejectKnobFailsWholeRequests) {
    ProgramMemories m;
    // Only the next feed is rejected, and nothing from it is written. clear() then zeroes the
    // memory again.
    m.rejectNext(1);
    const Bytes p = cat({header(0x300, 1, true), wordGroup(3, 3, 3, 3)});
    EXPECT_FALSE(m.feed(p, 0));
    EXPECT_EQ(m.lastFault(), PacketFault::Rejected);
    EXPECT_EQ(m.mrp()[0], 0u);
    EXPECT_TRUE(m.feed(p, 1));
    EXPECT_EQ(m.mrp()[0], 3u);
    m.clear();
    EXPECT_EQ(m.mrp()[0], 0u);
}

} // namespace
} // namespace ozm::sim
