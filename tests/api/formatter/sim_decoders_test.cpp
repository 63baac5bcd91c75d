// The simulator's container and LZRW1 decoders: what they accept, what they refuse, and that nothing makes
// them read or write out of bounds.
#include "decoders/lzrw1_decoder.h"
#include "decoders/transfer_container_decoder.h"

#include "formatter/transfer_container.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace ozm::sim {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes v(n);
    for (auto& b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

void putU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A container for `plane` as the host sends it: the encoder's group 0 and blocks, then groups 1 and 2.
Bytes makeContainer(const Bytes& plane, uint32_t wordsPerLine, uint32_t lines, int32_t step,
                    uint32_t address) {
    // TransferStreamCapacity gives the buffer the host allocates; bits goes in as that capacity in
    // bits and comes back as the bits written, so bits / 8 trims the buffer to the container.
    Bytes c(formatter::TransferStreamCapacity(plane.size()));
    uint64_t bits = c.size() * 8;
    // EXPECT_TRUE rather than ASSERT_TRUE, because a fatal assertion cannot return from a function
    // with a value; a failed encode still returns a container and the caller's checks then fail.
    EXPECT_TRUE(formatter::EncodeTransferStream(plane.data(), plane.size(), c.data(), &bits));
    c.resize(bits / 8);
    // The encoder leaves group 1 zero, so the geometry is packed over it: wordsPerLine - 1 in bits
    // 0-3, the step's low 10 bits from bit 4, lines - 1 from bit 14. For 4 words, 1080 lines and
    // step -7 that is 3 | 0x3F9 << 4 | 1079 << 14.
    putU32(&c[5], (wordsPerLine - 1) | (static_cast<uint32_t>(step) & 0x3FFu) << 4 | (lines - 1) << 14);
    // Each header group is 4 little-endian bytes plus a check byte, so group 1 spans bytes 5-9 and
    // group 2 bytes 10-14; the check must be recomputed after overwriting the word or the parser
    // reports GroupNCheck.
    c[9] = formatter::HeaderChecksum(&c[5]);
    putU32(&c[10], address);
    c[14] = formatter::HeaderChecksum(&c[10]);
    return c;
}

// A bare block stream with a valid header around it, for hand-made payloads.
Bytes withHeader(const Bytes& payload, uint32_t wordsPerLine, uint32_t lines) {
    // Three 5-byte groups make the 15-byte header that every payload offset in these tests starts
    // after.
    Bytes c(15 + payload.size());
    // Group 0 holds the container type 2 in its low byte and the payload length from bit 8, which
    // is how a parser knows where this container ends.
    putU32(&c[0], 2u | static_cast<uint32_t>(payload.size()) << 8);
    c[4] = groupCheckByte(&c[0]);
    // The step is fixed at 1 and the address at 0, so only the geometry varies; the payload
    // decides whether decoding succeeds.
    putU32(&c[5], (wordsPerLine - 1) | 1u << 4 | (lines - 1) << 14);
    c[9] = groupCheckByte(&c[5]);
    putU32(&c[10], 0);
    c[14] = groupCheckByte(&c[10]);
    std::memcpy(c.data() + 15, payload.data(), payload.size());
    return c;
}

// Control word 0xFFFC is little-endian: bits 0 and 1 clear give the two literals and the set bits
// give copies. Output is 2 + 5 + 18 = 25 bytes, and the copies overlap because each reads bytes it
// has just written.
TEST(SimLzrw1Decoder, DecodesLiteralsAndOverlappingCopies) {
    // Group: literal 'a', literal 'b', copy offset 2 length 5 ("ababa"), copy offset 1 length 18 (18 x 'a'),
    // then the 12 missing items marked.
    const Bytes data = {0xFC, 0xFF, 'a', 'b', 0x02, 0x01, 0x0F, 0x00};
    Bytes out(32, 0);
    const Lzrw1Result r = decodeLzrw1Block(data.data(), data.size(), out.data(), out.size(), true);
    ASSERT_EQ(r.status, Lzrw1Status::Ok);
    ASSERT_EQ(r.produced, 25u);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 7), "abababa");
    EXPECT_EQ(std::string(out.begin() + 7, out.begin() + 25), std::string(18, 'a'));
}

// One decoder call: input bytes, the capacity offered, whether unmarked missing items are an
// error, and the expected status with the bytes written before it stopped.
struct Lzrw1Case {
    const char* name;
    Bytes data;
    size_t capacity;
    bool strict;
    Lzrw1Status status;
    size_t produced;
};

// The cases show that produced counts output up to the point of failure, not zero on error. For
// example, the strict case with a lone 'x' has written 1 byte before it reports ControlBits.
TEST(SimLzrw1Decoder, AcceptsAndRefusesByTheBlockRules) {
    const Lzrw1Case cases[] = {
        {"empty trailing group",
         {0x00, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0xFF, 0xFF},
         16,
         true,
         Lzrw1Status::Ok,
         16},
        {"empty block", {0xFF, 0xFF}, 8, true, Lzrw1Status::Ok, 0},
        {"16 literals, no trailing group",
         {0x00, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
         16,
         true,
         Lzrw1Status::Ok,
         16},
        {"unmarked missing items, lenient", {0x00, 0x00, 'x'}, 8, false, Lzrw1Status::Ok, 1},
        {"unmarked missing items, strict", {0x00, 0x00, 'x'}, 8, true, Lzrw1Status::ControlBits, 1},
        {"half a control word",
         {0x00, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0xFF},
         32,
         false,
         Lzrw1Status::Truncated,
         16},
        {"half a copy item", {0x02, 0x00, 'x', 0x00}, 8, false, Lzrw1Status::Truncated, 1},
        {"copy before the block start", {0x02, 0x00, 'x', 0x00, 0x01}, 8, false, Lzrw1Status::BadOffset, 1},
        {"copy of the first byte", {0x01, 0x00, 0x00, 0x00}, 8, false, Lzrw1Status::BadOffset, 0},
        {"copy past the output", {0x02, 0x00, 'x', 0x0F, 0x00}, 18, false, Lzrw1Status::Overflow, 1},
        {"literal past the output", {0x00, 0x00, 'x', 'y'}, 1, false, Lzrw1Status::Overflow, 1},
        {"largest offset", {0x02, 0x00, 'x', 0xF0, 0xFF}, 8, false, Lzrw1Status::BadOffset, 1},
    };
    for (const Lzrw1Case& c : cases) {
        // One sentinel byte sits past the capacity handed to the decoder, so a write beyond it
        // shows up as a changed 0xEE rather than needing a sanitizer.
        Bytes out(c.capacity + 1, 0xEE);
        const Lzrw1Result r =
            decodeLzrw1Block(c.data.data(), c.data.size(), out.data(), c.capacity, c.strict);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << toString(r.status);
        EXPECT_EQ(r.produced, c.produced) << c.name;
        EXPECT_EQ(out[c.capacity], 0xEE) << c.name << " wrote past its capacity";
    }
}

// These are the same two words and results that the writer's HeaderChecksum is tested with, so the
// simulator and the writer agree on the check byte.
TEST(SimContainerDecoder, CheckByteAgreesWithTheWorkedExamples) {
    const uint8_t word802[4] = {0x02, 0x08, 0x00, 0x00};
    const uint8_t zero[4] = {0, 0, 0, 0};
    EXPECT_EQ(groupCheckByte(word802), 0xAF);
    EXPECT_EQ(groupCheckByte(zero), 0xFF);
}

TEST(SimContainerDecoder, ReadsTheGeometryOfBottomUpPlanes) {
    // 1080p bottom-up: 4 words per line, 1080 lines, start at the last line, step 1 - 2 x 4 = -7.
    const Bytes plane = randomBytes(276480, 1);
    // 4316 = 1079 x 4 is the start of the last line relative to 1000, so the container's address
    // is the bottom line.
    const Bytes c = makeContainer(plane, 4, 1080, -7, 1000 + 4316);
    ContainerHeader h;
    ASSERT_EQ(parseContainerHeader(c.data(), &h), ContainerStatus::Ok);
    EXPECT_EQ(h.wordsPerLine, 4u);
    EXPECT_EQ(h.lines, 1080u);
    EXPECT_EQ(h.lineStep, -7);
    EXPECT_EQ(h.address, 5316u);
    EXPECT_EQ(h.payloadBytes, c.size() - 15);
    EXPECT_EQ(h.expectedBytes(), plane.size());
    EXPECT_EQ(h.lineUnitAddress(1), 5316 - 4);
    EXPECT_EQ(h.lineUnitAddress(1079), 1000);
}

// Each case flips one bit. With fixCheck the check byte is made valid again, so the parser reaches
// the field rule; without it the check byte itself catches the change, as the payload-length case
// shows.
TEST(SimContainerDecoder, HeaderFaultsAreFoundGroupByGroup) {
    const Bytes good = makeContainer(Bytes(128, 7), 2, 1, 1, 64);
    struct Case {
        const char* name;
        int byte;
        uint8_t xorMask;
        bool fixCheck; // recompute the group's check byte after the change
        ContainerStatus status;
    };
    const Case cases[] = {
        {"type", 0, 0x01, true, ContainerStatus::Group0Type},
        {"group 0 reserved", 3, 0x08, true, ContainerStatus::Group0Reserved},
        {"group 0 check", 4, 0x01, false, ContainerStatus::Group0Check},
        {"payload length", 1, 0x01, false, ContainerStatus::Group0Check},
        {"group 1 check", 9, 0x80, false, ContainerStatus::Group1Check},
        {"group 1 reserved", 8, 0x10, true, ContainerStatus::Group1Reserved},
        {"group 2 check", 14, 0x01, false, ContainerStatus::Group2Check},
        {"group 2 reserved", 13, 0x04, true, ContainerStatus::Group2Reserved},
    };
    for (const Case& c : cases) {
        Bytes bad = good;
        bad[c.byte] ^= c.xorMask;
        if (c.fixCheck) {
            // Groups are 5 bytes, so byte / 5 is the group and group * 5 + 4 is its check byte.
            const int group = c.byte / 5;
            bad[group * 5 + 4] = groupCheckByte(&bad[group * 5]);
        }
        ContainerHeader h;
        const ContainerStatus s = parseContainerHeader(bad.data(), &h);
        EXPECT_EQ(s, c.status) << c.name << ": " << toString(s);
        // Only group 0 faults lose framing: group 0 carries the payload length, so without it a
        // stream parser cannot find where the next container starts.
        EXPECT_EQ(losesFraming(s), c.byte < 5) << c.name;
    }
}

// A stored block header is a type byte, a 16-bit little-endian length and its 16-bit complement.
// Type bit 0 marks the final block, so 0x00 is stored non-final and 0x01 stored final.
TEST(SimContainerDecoder, BlockStreamFaults) {
    // Payloads for a plane of 64 bytes (1 word, 1 line).
    Bytes stored64 = {0x01, 64, 0, static_cast<uint8_t>(~64), 0xFF};
    stored64.resize(5 + 64, 0x5A);
    Bytes twoStored = {0x00, 32, 0, static_cast<uint8_t>(~32), 0xFF};
    twoStored.resize(5 + 32, 1);
    twoStored.insert(twoStored.end(), {0x01, 32, 0, static_cast<uint8_t>(~32), 0xFF});
    twoStored.resize(twoStored.size() + 32, 2);

    Bytes stored32 = {0x01, 32, 0, static_cast<uint8_t>(~32), 0xFF};
    stored32.resize(5 + 32, 3);
    Bytes stored65 = {0x01, 65, 0, static_cast<uint8_t>(~65), 0xFF};
    stored65.resize(5 + 65, 4);

    // Both lambdas take the bytes by value, so each case gets its own altered copy and the base
    // payloads stay intact.
    auto edited = [](Bytes b, size_t at, uint8_t value) {
        b[at] = value;
        return b;
    };
    auto appended = [](Bytes b, Bytes tail) {
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    // The LZRW1 block header is type 0x07 (LZRW1 plus final) and a 16-bit size minus one: 8 means
    // 9 data bytes. Control 0xFFFE makes 'z' a literal and marks the 12 unused items.
    Bytes lzrw1Run = {0x07, 8,    0,    0xFE, 0xFF, 'z',
                      0x0F, 0x00, 0x0F, 0x11, 0x0F, 0x11}; // 1 + 18 + 18 + 18 = 55
    // 55 bytes of LZRW1 output plus 9 stored bytes make exactly the 64-byte plane; clearing bit 0
    // of the first type byte makes the LZRW1 block non-final.
    Bytes lzrw1Stored =
        appended(lzrw1Run, {0x01, 9, 0, static_cast<uint8_t>(~9), 0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    lzrw1Stored[0] = 0x06;

    struct Case {
        const char* name;
        Bytes payload;
        ContainerStatus status;
    };
    const Case cases[] = {
        {"one stored block", stored64, ContainerStatus::Ok},
        {"two stored blocks", twoStored, ContainerStatus::Ok},
        {"lzrw1 then stored", lzrw1Stored, ContainerStatus::Ok},
        {"empty payload", {}, ContainerStatus::FinalMissing},
        {"no final flag", edited(stored64, 0, 0x00), ContainerStatus::FinalMissing},
        {"final flag on the first block", edited(twoStored, 0, 0x01), ContainerStatus::FinalEarly},
        {"bytes after the final block", appended(stored64, {0x00}), ContainerStatus::FinalEarly},
        {"unknown type", edited(stored64, 0, 0x03), ContainerStatus::BlockType},
        {"stored length 0", {0x01, 0, 0, 0xFF, 0xFF}, ContainerStatus::StoredLength},
        {"stored length above 60416", {0x01, 0x01, 0xEC, 0xFE, 0x13}, ContainerStatus::StoredLength},
        {"stored complement", edited(stored64, 3, 0x00), ContainerStatus::StoredComplement},
        {"stored header cut", {0x01, 64, 0}, ContainerStatus::Truncated},
        {"stored data cut", Bytes(stored64.begin(), stored64.end() - 1), ContainerStatus::Truncated},
        {"lzrw1 data cut", Bytes(lzrw1Run.begin(), lzrw1Run.end() - 1), ContainerStatus::Truncated},
        {"lzrw1 length cut", {0x07, 0x05}, ContainerStatus::Truncated},
        {"lzrw1 bad offset", edited(lzrw1Run, 7, 0x01), ContainerStatus::Lzrw1Data},
        {"too few bytes", stored32, ContainerStatus::SizeMismatch},
        {"too many bytes", stored65, ContainerStatus::SizeMismatch},
    };
    for (const Case& c : cases) {
        Bytes out(64, 0);
        // The case table uses default options; the stored-length case has length 0xEC01 = 60417
        // with a matching complement 0x13FE, so only the length limit fails.
        const PayloadResult r =
            decodeContainerPayload(c.payload.data(), c.payload.size(), out.data(), 64, {});
        EXPECT_EQ(r.status, c.status) << c.name << ": " << toString(r.status);
    }
    // The size check counts LZRW1 output too: 55 bytes are not a plane of 64, nor of 32.
    Bytes out(64, 0);
    // The size check applies to the total across blocks: the same valid 55-byte run is refused for
    // 64 and 32 bytes and accepted for 55.
    EXPECT_EQ(decodeContainerPayload(lzrw1Run.data(), lzrw1Run.size(), out.data(), 64).status,
              ContainerStatus::SizeMismatch);
    EXPECT_EQ(decodeContainerPayload(lzrw1Run.data(), lzrw1Run.size(), out.data(), 32).status,
              ContainerStatus::SizeMismatch);
    EXPECT_EQ(decodeContainerPayload(lzrw1Run.data(), lzrw1Run.size(), out.data(), 55).status,
              ContainerStatus::Ok);
}

// Feeds the stream in pieces of the given sizes, cycling through them.
std::vector<ContainerStreamParser::Container> feedInPieces(ContainerStreamParser& parser, const Bytes& stream,
                                                           std::initializer_list<size_t> pieces) {
    std::vector<ContainerStreamParser::Container> got;
    auto sink = [&](ContainerStreamParser::Container&& c) { got.push_back(std::move(c)); };
    size_t pos = 0;
    // The inner loop finishes its cycle after the stream runs out, so the parser also receives
    // zero-length feeds; a zero in pieces would never advance pos.
    while (pos < stream.size())
        for (size_t piece : pieces) {
            const size_t n = std::min(piece, stream.size() - pos);
            parser.feed(stream.data() + pos, n, sink);
            pos += n;
        }
    return got;
}

TEST(SimContainerStream, ContainersSpanAnyPieceBoundaries) {
    // b is 16 words x 20 lines x 64 bytes of zeros, so it compresses, while a is 2 x 3 x 64 random
    // bytes; the two containers meet inside a piece in most splits.
    const Bytes a = randomBytes(128 * 3, 1), b(64 * 16 * 20, 0);
    const Bytes ca = makeContainer(a, 2, 3, 1, 0), cb = makeContainer(b, 16, 20, 1, 500);
    Bytes stream = ca;
    stream.insert(stream.end(), cb.begin(), cb.end());
    // One-byte pieces, an uneven cycle, and one piece larger than the whole stream.
    for (auto pieces : {std::initializer_list<size_t>{1}, {7, 15, 3}, {100000}}) {
        ContainerStreamParser parser;
        const auto got = feedInPieces(parser, stream, pieces);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].status, ContainerStatus::Ok);
        EXPECT_EQ(got[0].data, a);
        EXPECT_EQ(got[1].status, ContainerStatus::Ok);
        EXPECT_EQ(got[1].header.address, 500u);
        EXPECT_EQ(got[1].data, b);
        // After two complete containers nothing may stay buffered.
        EXPECT_EQ(parser.pendingBytes(), 0u);
    }
}

TEST(SimContainerStream, LaterGroupFaultsCompleteWithErrorAndFramingGoesOn) {
    const Bytes plane = randomBytes(64, 2);
    Bytes bad = makeContainer(plane, 1, 1, 1, 0);
    // A group 2 fault still leaves group 0's length intact, so the container completes as an
    // error, is not refused, and the parser finds the next one.
    bad[14] ^= 1;                                       // group 2 check byte
    // The 64-byte plane's header claims 2 words x 64 = 128 bytes, so decoding reports
    // SizeMismatch.
    Bytes wrongSize = makeContainer(plane, 2, 1, 1, 0); // geometry asks for 128 bytes
    Bytes stream = bad;
    stream.insert(stream.end(), wrongSize.begin(), wrongSize.end());
    const Bytes good = makeContainer(plane, 1, 1, 1, 0);
    stream.insert(stream.end(), good.begin(), good.end());
    ContainerStreamParser parser;
    const auto got = feedInPieces(parser, stream, {9});
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].status, ContainerStatus::Group2Check);
    EXPECT_FALSE(got[0].refused);
    EXPECT_TRUE(got[0].data.empty());
    EXPECT_EQ(got[1].status, ContainerStatus::SizeMismatch);
    EXPECT_EQ(got[2].status, ContainerStatus::Ok);
    EXPECT_EQ(got[2].data, plane);
}

TEST(SimContainerStream, GroupZeroFaultRefusesUntilReset) {
    const Bytes plane = randomBytes(64, 3);
    const Bytes good = makeContainer(plane, 1, 1, 1, 0);
    Bytes bad = good;
    // Corrupting the group 0 check byte makes the parser refuse: the good container that follows
    // is never delivered.
    bad[4] ^= 0x10;
    Bytes stream = bad;
    stream.insert(stream.end(), good.begin(), good.end());
    ContainerStreamParser parser;
    auto got = feedInPieces(parser, stream, {5});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].refused);
    EXPECT_EQ(got[0].status, ContainerStatus::Group0Check);
    EXPECT_TRUE(parser.refused());

    // A reset also drops a partial container.
    parser.reset();
    // 20 bytes are more than the 15-byte header but less than the container, so they stay pending
    // without producing output.
    got = feedInPieces(parser, Bytes(good.begin(), good.begin() + 20), {20});
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(parser.pendingBytes(), 20u);
    // Without this reset the parser would treat the new container as the continuation of the 20
    // pending bytes.
    parser.reset();
    got = feedInPieces(parser, good, {good.size()});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].data, plane);
}

TEST(SimContainerStream, CountOnlyModeChecksFramingWithoutDecoding) {
    const Bytes plane = randomBytes(64 * 4, 4);
    const Bytes c = makeContainer(plane, 4, 1, 1, 0);
    ContainerStreamParser parser;
    // With decoding off the parser still checks headers and framing and reports Ok, but hands out
    // no data.
    parser.setDecodePayloads(false);
    const auto got = feedInPieces(parser, c, {c.size()});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].status, ContainerStatus::Ok);
    EXPECT_TRUE(got[0].data.empty());
}

// Mutated containers and random bytes: the decoders must refuse or accept without any access out of bounds
// (AddressSanitizer and UndefinedBehaviorSanitizer watch).
TEST(SimContainerDecoder, SurvivesMutatedAndRandomInput) {
    std::mt19937 rng(12345);
    Bytes plane(64 * 4 * 40);
    for (size_t i = 0; i < plane.size(); ++i)
        plane[i] = static_cast<uint8_t>((i / 50) * 7 + (rng() % 4 == 0 ? rng() : 0));
    const Bytes good = makeContainer(plane, 4, 40, 1, 0);
    int decodedOk = 0;
    for (int iteration = 0; iteration < 3000; ++iteration) {
        Bytes c;
        // A third of the iterations use random bytes; half of those get a valid header, so that
        // random payloads reach the block decoder.
        if (iteration % 3 == 2) {
            c = randomBytes(15 + rng() % 300, static_cast<uint32_t>(iteration));
            // Make group 0 plausible half the time so the payload gets decoded.
            if (iteration % 2 == 0)
                c = withHeader(Bytes(c.begin() + 15, c.end()), 1 + rng() % 4, 1 + rng() % 4);
        } else {
            c = good;
            // Flips touch only bytes from 15 on, so the header stays valid and the payload decoder
            // sees every mutation; a quarter of the time the container is also cut short.
            for (int flips = 1 + rng() % 4; flips > 0; --flips)
                c[15 + rng() % (c.size() - 15)] ^= static_cast<uint8_t>(1u << (rng() % 8));
            if (rng() % 4 == 0)
                c.resize(15 + rng() % (c.size() - 15));
        }
        // Exact-size heap copies, so that a read past the end is caught.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[c.size()]);
        std::memcpy(exact.get(), c.data(), c.size());
        ContainerHeader h;
        if (parseContainerHeader(exact.get(), &h) != ContainerStatus::Ok)
            continue;
        // After truncation the header's payload length can exceed the bytes present, so it is
        // clamped to what the exact copy holds.
        const size_t payload = std::min<size_t>(h.payloadBytes, c.size() - 15);
        // The output buffer is exactly expectedBytes long, so any write past the plane lands
        // outside the allocation.
        std::unique_ptr<uint8_t[]> out(new uint8_t[h.expectedBytes()]);
        const PayloadResult r =
            decodeContainerPayload(exact.get() + 15, payload, out.get(), h.expectedBytes(), {true});
        decodedOk += r.status == ContainerStatus::Ok;

        ContainerStreamParser parser;
        // The stream parser is fed the same bytes in random pieces only to exercise its bounds;
        // its containers are not checked.
        feedInPieces(parser, c, {1 + rng() % 64});
    }
    EXPECT_GT(decodedOk, 0); // a flip inside a stored block's data still decodes
}

} // namespace
} // namespace ozm::sim
