// Transfer container writer: byte-exact layouts, round trips through the board-side decoder, and output
// bounds.
#include "formatter/transfer_container.h"

#include "decoders/transfer_container_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace ozm::formatter {
namespace {

unsigned le16(const uint8_t* p) {
    return p[0] | p[1] << 8;
}

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

// Encodes into a heap buffer of exactly `capacity` bytes, so that AddressSanitizer sees any write past it.
struct Encoded {
    bool ok = false;
    std::vector<uint8_t> bytes; // the container (ok) or the whole buffer (failure)
};
Encoded encode(const std::vector<uint8_t>& source, uint64_t capacity) {
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[capacity]);
    uint64_t bits = capacity * 8;
    Encoded e;
    e.ok = EncodeTransferStream(source.data(), source.size(), buffer.get(), &bits);
    const uint64_t length = e.ok ? bits / 8 : capacity;
    e.bytes.assign(buffer.get(), buffer.get() + length);
    return e;
}
Encoded encode(const std::vector<uint8_t>& source) {
    return encode(source, TransferStreamCapacity(source.size()));
}

struct Block {
    uint8_t type;
    size_t offset; // of the type byte
    size_t dataSize;
};

// Walks the block stream of a container, as far as its framing goes.
std::vector<Block> blocksOf(const std::vector<uint8_t>& c) {
    std::vector<Block> blocks;
    size_t pos = TRANSFER_HEADER_BYTES;
    while (pos < c.size()) {
        Block b{c[pos], pos, 0};
        if ((b.type & 0xFE) == BLOCK_STORED) {
            b.dataSize = le16(&c[pos + 1]);
            pos += 5 + b.dataSize;
        } else {
            b.dataSize = le16(&c[pos + 1]) + 1u;
            pos += 3 + b.dataSize;
        }
        blocks.push_back(b);
    }
    return blocks;
}

// Decodes a whole container with the simulator's decoder.
std::vector<uint8_t> boardDecode(const std::vector<uint8_t>& c, size_t expected) {
    uint32_t payload = 0;
    EXPECT_EQ(sim::parseGroup0(c.data(), &payload), sim::ContainerStatus::Ok);
    EXPECT_EQ(payload + TRANSFER_HEADER_BYTES, c.size());
    std::vector<uint8_t> out(expected);
    sim::DecoderOptions strict;
    strict.strictControlBits = true;
    const auto r = sim::decodeContainerPayload(
        c.data() + TRANSFER_HEADER_BYTES, c.size() - TRANSFER_HEADER_BYTES, out.data(), out.size(), strict);
    EXPECT_EQ(r.status, sim::ContainerStatus::Ok)
        << sim::toString(r.status) << " / " << sim::toString(r.lzrw1);
    return out;
}

TEST(TransferContainer, HeaderChecksumExamples) {
    const uint8_t word802[4] = {0x02, 0x08, 0x00, 0x00};
    const uint8_t zero[4] = {0, 0, 0, 0};
    EXPECT_EQ(HeaderChecksum(word802), 0xAF);
    EXPECT_EQ(HeaderChecksum(zero), 0xFF);
}

TEST(TransferContainer, SmallPlaneIsOneStoredFinalBlock) {
    for (size_t n : {size_t{1}, size_t{2}, size_t{6000}}) {
        const auto src = randomBytes(n, 3);
        const Encoded e = encode(src);
        ASSERT_TRUE(e.ok);
        ASSERT_EQ(e.bytes.size(), 15 + 5 + n);
        const uint32_t payload = static_cast<uint32_t>(n + 5);
        // Group 0: type 2 and the payload length; its check byte follows the length. Groups 1 and 2 stay
        // zero.
        const uint8_t group0[4] = {2, static_cast<uint8_t>(payload), static_cast<uint8_t>(payload >> 8),
                                   static_cast<uint8_t>(payload >> 16)};
        EXPECT_EQ(0, std::memcmp(e.bytes.data(), group0, 4));
        EXPECT_EQ(e.bytes[4], HeaderChecksum(group0));
        EXPECT_EQ(std::vector<uint8_t>(e.bytes.begin() + 5, e.bytes.begin() + 15),
                  std::vector<uint8_t>(10, 0));
        EXPECT_EQ(e.bytes[15], BLOCK_STORED | BLOCK_FINAL);
        EXPECT_EQ(le16(&e.bytes[16]), n);
        EXPECT_EQ(le16(&e.bytes[18]), n ^ 0xFFFF);
        EXPECT_EQ(0, std::memcmp(&e.bytes[20], src.data(), n));
    }
    // Containers that differ only in payload length differ in the length bytes and the check byte.
    const Encoded one = encode(std::vector<uint8_t>(1, 0)), two = encode(std::vector<uint8_t>(2, 0));
    EXPECT_EQ(one.bytes[0], two.bytes[0]);
    EXPECT_NE(one.bytes[1], two.bytes[1]);
    EXPECT_NE(one.bytes[4], two.bytes[4]);
}

TEST(TransferContainer, ZeroChunkCompressesToRunsOfEighteen) {
    const size_t n = 60416;
    const Encoded e = encode(std::vector<uint8_t>(n, 0));
    ASSERT_TRUE(e.ok);
    const uint8_t* b = &e.bytes[15];
    EXPECT_EQ(b[0], BLOCK_LZRW1 | BLOCK_FINAL);
    const size_t size = le16(b + 1) + 1u;
    ASSERT_EQ(e.bytes.size(), 15 + 3 + size);
    const uint8_t* d = b + 3;
    // First group: a literal 0, a copy of 18 at offset 1, then copies of 18 at offset 18.
    EXPECT_EQ(le16(d), 0xFFFE);
    EXPECT_EQ(d[2], 0x00);
    EXPECT_EQ(d[3], 0x0F);
    EXPECT_EQ(d[4], 0x00);
    for (int item = 2; item < 16; ++item) {
        EXPECT_EQ(d[5 + 2 * (item - 2)], 0x0F);
        EXPECT_EQ(d[6 + 2 * (item - 2)], 0x11);
    }
    EXPECT_EQ(le16(d + 33), 0xFFFF); // the second group: copies only
    // The literal and 3356 copies cover 60409 bytes; the last 7 go out as literals: 3364 items in 211 groups,
    // the last one with 4 literals and its 12 missing items marked.
    EXPECT_EQ(size, 211u * 2 + 1 + 3356u * 2 + 7);
    EXPECT_EQ(le16(d + size - 37), 0x1FFF); // 13 copies, then 3 of the literals
    EXPECT_EQ(le16(d + size - 4 - 2), 0xFFF0);
    EXPECT_EQ(std::vector<uint8_t>(d + size - 4, d + size), std::vector<uint8_t>(4, 0));
    EXPECT_EQ(boardDecode(e.bytes, n), std::vector<uint8_t>(n, 0));
}

TEST(TransferContainer, BlockEndingAfterAFullGroupGetsAnEmptyGroup) {
    // 6319 zero bytes: a literal, then 351 copies of 18 = 352 items, exactly 22 groups.
    const size_t n = 6319;
    const Encoded e = encode(std::vector<uint8_t>(n, 0));
    ASSERT_TRUE(e.ok);
    ASSERT_EQ(e.bytes[15], BLOCK_LZRW1 | BLOCK_FINAL);
    const size_t size = le16(&e.bytes[16]) + 1u;
    EXPECT_EQ(size, 23u * 2 + 1 + 351u * 2);
    EXPECT_EQ(le16(&e.bytes[18 + size - 2]), 0xFFFF);
    EXPECT_EQ(e.bytes[18 + size - 4], 0x0F); // the last copy precedes it
    EXPECT_EQ(e.bytes[18 + size - 3], 0x11);
    EXPECT_EQ(boardDecode(e.bytes, n), std::vector<uint8_t>(n, 0));
}

TEST(TransferContainer, IncompressibleChunkIsStoredAsFarAsTheCompressorRead) {
    const size_t n = 60416;
    const auto src = randomBytes(n, 42);
    const Encoded e = encode(src);
    ASSERT_TRUE(e.ok);
    const auto blocks = blocksOf(e.bytes);
    ASSERT_GE(blocks.size(), 2u);
    // The compressor reads about 16 bytes per 18 bytes of output before it gives up on the chunk.
    EXPECT_EQ(blocks[0].type, BLOCK_STORED);
    EXPECT_GT(blocks[0].dataSize, 53000u);
    EXPECT_LT(blocks[0].dataSize, n);
    for (size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].type & 0xFE, BLOCK_STORED);
        EXPECT_EQ((blocks[i].type & BLOCK_FINAL) != 0, i + 1 == blocks.size());
    }
    EXPECT_EQ(boardDecode(e.bytes, n), src);
}

// Round trips host encoder -> board decoder over sizes at the group, chunk and plane boundaries.
TEST(TransferContainer, RoundTripsThroughTheBoardDecoder) {
    const size_t sizes[] = {1, 17, 18, 287, 288, 289, 6000, 6001, 53703, 60416, 60417, 120832, 307200};
    enum Pattern { Zeros, Random, Period4096, Period4097, RunsOf18, RepeatedChunk };
    for (size_t n : sizes)
        for (Pattern p : {Zeros, Random, Period4096, Period4097, RunsOf18, RepeatedChunk}) {
            SCOPED_TRACE(testing::Message() << "size " << n << " pattern " << p);
            std::vector<uint8_t> src(n, 0);
            const auto noise = randomBytes(n, static_cast<uint32_t>(n + p));
            for (size_t i = 0; i < n; ++i) {
                switch (p) {
                case Zeros:
                    break;
                case Random:
                    src[i] = noise[i];
                    break;
                case Period4096:
                    src[i] = noise[i % 4096];
                    break;
                case Period4097:
                    src[i] = noise[i % 4097];
                    break;
                case RunsOf18:
                    src[i] = static_cast<uint8_t>(noise[i / 18 % n] | 1);
                    break;
                case RepeatedChunk: // the second chunk repeats the first: no copy may reach across blocks
                    src[i] = noise[i % TRANSFER_CHUNK_BYTES];
                    break;
                }
            }
            const Encoded e = encode(src);
            ASSERT_TRUE(e.ok);
            EXPECT_EQ(boardDecode(e.bytes, n), src);
        }
}

// The buffer size the upload allocates (n + 5 * ceil(n / 53703) + 308) suffices even when nothing compresses;
// encode() allocates exactly that much, so AddressSanitizer sees any write beyond it.
TEST(TransferContainer, AllocatedCapacitySufficesForIncompressiblePlanes) {
    for (size_t n : {size_t{1}, size_t{6000}, size_t{6001}, size_t{53703}, size_t{53704}, size_t{60416},
                     size_t{60417}, size_t{107406}, size_t{120832}, size_t{307200}}) {
        const auto src = randomBytes(n, static_cast<uint32_t>(n));
        const Encoded e = encode(src);
        ASSERT_TRUE(e.ok) << n;
        EXPECT_LE(e.bytes.size(), TransferStreamCapacity(n));
        EXPECT_EQ(boardDecode(e.bytes, n), src);
    }
    // A stored plane needs its 20 bytes of framing: one byte less fails.
    const auto src = randomBytes(100, 1);
    EXPECT_TRUE(encode(src, 120).ok);
    EXPECT_FALSE(encode(src, 119).ok);
}

TEST(TransferContainer, SmallCapacitiesFailWithoutWritingPastThem) {
    // Every capacity from "no room" to "a few items" either fails or yields a valid container;
    // AddressSanitizer sees any write past the buffer.
    for (bool zeros : {false, true}) {
        const auto src = zeros ? std::vector<uint8_t>(10000, 0) : randomBytes(10000, 9);
        for (uint64_t capacity : {14u, 15u, 40u, 100u})
            EXPECT_FALSE(encode(src, capacity).ok) << capacity;
        for (uint64_t capacity = 15; capacity < 1200; ++capacity) {
            const Encoded e = encode(src, capacity);
            if (e.ok) {
                EXPECT_EQ(boardDecode(e.bytes, src.size()), src);
            }
        }
    }
}

TEST(TransferContainer, RefusesBadArguments) {
    uint8_t out[64];
    const uint8_t src[4] = {1, 2, 3, 4};
    uint64_t bits = sizeof out * 8;
    EXPECT_FALSE(EncodeTransferStream(nullptr, 4, out, &bits));
    EXPECT_FALSE(EncodeTransferStream(src, 0, out, &bits));
    bits = 14 * 8 + 7; // capacity counts whole bytes
    EXPECT_FALSE(EncodeTransferStream(src, 4, out, &bits));
    bits = sizeof out * 8;
    EXPECT_TRUE(EncodeTransferStream(src, 4, out, &bits));
    EXPECT_EQ(bits, (15u + 5 + 4) * 8);
}

TEST(TransferContainer, PayloadBeyondItsNineteenBitFieldIsRefused) {
    EXPECT_FALSE(encode(randomBytes(size_t{1} << 19, 5)).ok);
    const Encoded fits = encode(randomBytes(500000, 5));
    ASSERT_TRUE(fits.ok);
    EXPECT_LT(fits.bytes.size() - 15, size_t{1} << 19);
}

TEST(TransferContainer, CompressorWithoutRoomForAnItemProducesNothing) {
    std::vector<const uint8_t*> table(LZRW1_HASH_ENTRIES, nullptr);
    const std::vector<uint8_t> src(8000, 0);
    uint8_t out[64];
    size_t room = 37; // limit 2: not even one item fits
    size_t consumed = 99;
    Lzrw1Compress(table.data(), src.data(), src.size(), out, &room, &consumed);
    EXPECT_EQ(room, 0u);
    EXPECT_EQ(consumed, 0u);
    room = 38; // limit 3: one group step
    Lzrw1Compress(table.data(), src.data(), src.size(), out, &room, &consumed);
    EXPECT_GT(room, 0u);
    EXPECT_LE(room, 38u);
    EXPECT_GT(consumed, 0u);
}

} // namespace
} // namespace ozm::formatter
