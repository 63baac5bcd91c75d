// Lzrw1Compress against the previous compressor (lzrw1_reference.cpp): the same bytes, the same produced and
// consumed counts and the same hash table afterwards, for planes of every kind, block lengths around the
// group step and the chunk sizes, and output rooms around every limit.
#include "formatter/bit_plane_kernels.h"
#include "formatter/transfer_container.h"
#include "lzrw1_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace ozm::formatter {
namespace {

// 8-bit pictures of 1920 x 1080 (line format 3) from which the planes are taken.
enum class Kind { Photo, Noise, Structured, Sparse, Zero, Runs };

std::vector<uint8_t> MakePicture(Kind kind, uint32_t seed) {
    const int width = 1920, rows = 1080;
    std::mt19937 rng(seed);
    std::vector<uint8_t> p(static_cast<size_t>(width) * rows, 0);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t& v = p[static_cast<size_t>(y) * width + x];
            switch (kind) {
            case Kind::Photo:
                v = static_cast<uint8_t>(std::clamp<int>(
                    (x + y) * 255 / (width + rows) + static_cast<int>(rng() % 7) - 3, 0, 255));
                break;
            case Kind::Noise:
                v = static_cast<uint8_t>(rng());
                break;
            case Kind::Structured:
                v = static_cast<uint8_t>((x & 1) | ((x >> 1) & 1) << 1 | ((x >> 3) & 1) << 2 |
                                         ((x ^ (x >> 1)) >> 3 & 0x1F) << 3);
                break;
            case Kind::Sparse:
                v = (x == y || x == width - 1 - y || x % 240 == 0 || (y % 90 < 7 && rng() % 5 == 0)) ? 255
                                                                                                     : 0;
                break;
            case Kind::Zero:
                break;
            case Kind::Runs:
                break;
            }
        }
    if (kind == Kind::Runs) // runs of random bytes and random lengths (1 to 40), some repeated
        for (size_t i = 0; i < p.size();) {
            const size_t n = std::min<size_t>(1 + rng() % 40, p.size() - i);
            std::fill_n(p.begin() + static_cast<ptrdiff_t>(i), n, static_cast<uint8_t>(rng() % 4));
            i += n;
        }
    return p;
}

std::vector<uint8_t> PlaneOf(const std::vector<uint8_t>& picture, int bit) {
    std::vector<uint8_t> plane(PlaneBytes(LINE_FORMAT_1920, 1080));
    ExtractPlane8(picture.data(), plane.data(), bit, LINE_FORMAT_1920, 1080);
    return plane;
}

struct Corpus {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> planes;
    Corpus() {
        const std::pair<const char*, Kind> kinds[] = {
            {"photo", Kind::Photo},   {"noise", Kind::Noise}, {"structured", Kind::Structured},
            {"sparse", Kind::Sparse}, {"zero", Kind::Zero},   {"runs", Kind::Runs}};
        for (const auto& [name, kind] : kinds) {
            const auto picture = MakePicture(kind, static_cast<uint32_t>(kind) + 1);
            for (int bit : {0, 3, 7})
                planes.emplace_back(std::string(name) + "/bit" + std::to_string(bit), PlaneOf(picture, bit));
            if (kind == Kind::Noise ||
                kind == Kind::Runs) // the raw bytes too: every byte value, short repeats
                planes.emplace_back(std::string(name) + "/bytes", picture);
        }
    }
};

const Corpus& GetCorpus() {
    static const Corpus corpus;
    return corpus;
}

// Runs both compressors over one block with tables of the same contents; compares everything they leave.
void ExpectSameBlock(const uint8_t* block, size_t length, size_t room,
                     const std::vector<const uint8_t*>& table, const std::string& what) {
    std::vector<const uint8_t*> tNew = table, tOld = table;
    std::unique_ptr<uint8_t[]> outNew(new uint8_t[room]), outOld(new uint8_t[room]);
    size_t roomNew = room, roomOld = room, consumedNew = 0, consumedOld = 0;
    Lzrw1Compress(tNew.data(), block, length, outNew.get(), &roomNew, &consumedNew);
    test::ReferenceLzrw1Compress(tOld.data(), block, length, outOld.get(), &roomOld, &consumedOld);
    ASSERT_EQ(roomNew, roomOld) << what;
    ASSERT_EQ(consumedNew, consumedOld) << what;
    ASSERT_TRUE(std::equal(outNew.get(), outNew.get() + roomNew, outOld.get())) << what;
    ASSERT_TRUE(tNew == tOld) << what;
}

TEST(Lzrw1Identity, SameBlocksAsTheReferenceForEveryKindLengthAndRoom) {
    const std::vector<const uint8_t*> empty(LZRW1_HASH_ENTRIES, nullptr);
    for (const auto& [name, plane] : GetCorpus().planes) {
        // Lengths around the group step (288), the last items without a look-up (< 18), the stored threshold
        // and the chunk size; starts at odd offsets.
        for (size_t length :
             {size_t{1}, size_t{17}, size_t{18}, size_t{19}, size_t{287}, size_t{288}, size_t{289},
              size_t{305}, size_t{577}, size_t{6000}, size_t{6001}, size_t{60416}})
            for (size_t start : {size_t{0}, size_t{5}, size_t{40001}}) {
                const std::string what =
                    name + " length " + std::to_string(length) + " start " + std::to_string(start);
                ExpectSameBlock(plane.data() + start, length, TransferStreamCapacity(length), empty, what);
                if (HasFatalFailure())
                    return;
            }
        // Every room from "no item fits" through the first groups, and rooms around the block length and the
        // 65536 output cap.
        const size_t length = 60416;
        std::vector<size_t> rooms;
        for (size_t room = 30; room < 400; ++room)
            rooms.push_back(room);
        for (size_t room : {size_t{1000}, size_t{4099}, size_t{30000}, length - 1, length, length + 1,
                            length + 36, size_t{65535}, size_t{65536}, size_t{65537}, size_t{70000}})
            rooms.push_back(room);
        for (size_t room : rooms) {
            ExpectSameBlock(plane.data() + 7, length, room, empty, name + " room " + std::to_string(room));
            if (HasFatalFailure())
                return;
        }
    }
}

TEST(Lzrw1Identity, TableEntriesOfAnEarlierBlockAreIgnoredAlike) {
    // The second block of a container starts with the first block's entries in the table; entries before the
    // block and more than 4096 bytes back must be passed over by both.
    for (const auto& [name, plane] : GetCorpus().planes) {
        std::vector<const uint8_t*> table(LZRW1_HASH_ENTRIES, nullptr);
        size_t room = TransferStreamCapacity(60416), consumed = 0;
        std::vector<uint8_t> out(room);
        Lzrw1Compress(table.data(), plane.data(), 60416, out.data(), &room, &consumed);
        ExpectSameBlock(plane.data() + consumed, 60416, TransferStreamCapacity(60416), table, name);
        if (HasFatalFailure())
            return;
    }
}

TEST(Lzrw1Identity, SameContainersAsTheReference) {
    for (const auto& [name, plane] : GetCorpus().planes)
        for (size_t size : {size_t{6000}, size_t{60417}, size_t{120833}, plane.size()}) {
            const size_t n = std::min(size, plane.size());
            // The allocated capacity and tight ones, where the room stops the compressor inside a block.
            for (uint64_t capacity :
                 {TransferStreamCapacity(n), uint64_t{n / 2}, uint64_t{n / 8}, uint64_t{300}}) {
                std::vector<uint8_t> a(capacity), b(capacity);
                uint64_t bitsA = capacity * 8, bitsB = capacity * 8;
                const bool okA = EncodeTransferStream(plane.data(), n, a.data(), &bitsA);
                const bool okB =
                    EncodeTransferStreamWith(test::ReferenceLzrw1Compress, plane.data(), n, b.data(), &bitsB);
                ASSERT_EQ(okA, okB) << name << " size " << n << " capacity " << capacity;
                if (okA) {
                    ASSERT_EQ(bitsA, bitsB) << name;
                    ASSERT_TRUE(
                        std::equal(a.begin(), a.begin() + static_cast<ptrdiff_t>(bitsA / 8), b.begin()))
                        << name << " size " << n << " capacity " << capacity;
                }
            }
        }
}

} // namespace
} // namespace ozm::formatter
