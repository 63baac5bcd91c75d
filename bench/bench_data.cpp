// Corpus generation and the buffers of the benchmark.
#include "bench_data.h"

#include "formatter/bit_plane_kernels.h"
#include "formatter/line_formats.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <random>
#include <tuple>

namespace ozm::bench {

// Values outside the five enumerators fall through to "?".
const char* CorpusName(Corpus corpus) {
    switch (corpus) {
    case Corpus::Photo:
        return "photo";
    case Corpus::Random:
        return "random";
    case Corpus::Structured:
        return "structured";
    case Corpus::Sparse:
        return "sparse";
    case Corpus::Zero:
        return "zero";
    }
    return "?";
}

size_t PictureWidth(int dmd) {
    return static_cast<size_t>(formatter::PlanePixelsPerRow(DMD_FORMATS[dmd].lineFormat));
}
size_t PictureBytes(int dmd) {
    return PictureWidth(dmd) * static_cast<size_t>(DMD_FORMATS[dmd].rows);
}
// One bit per pixel, so a picture of 8-bit pixels packs to an eighth of its bytes.
size_t PackedBytes(int dmd) {
    return PictureBytes(dmd) / 8;
}
size_t PlaneBytes(int dmd) {
    return static_cast<size_t>(formatter::PlaneBytes(DMD_FORMATS[dmd].lineFormat, DMD_FORMATS[dmd].rows));
}

AlignedBuffer::AlignedBuffer(size_t size) : m_size(size) {
    // aligned_alloc needs a size that is a multiple of the alignment, so size plus the 64 spare
    // bytes is rounded up: size 100 gives 164, rounded to 192.
    const size_t allocated = (size + 64 + 63) / 64 * 64;
    auto* p = static_cast<uint8_t*>(std::aligned_alloc(64, allocated));
    if (!p)
        throw std::bad_alloc();
    // The whole allocation is zeroed, spare bytes included, so reads past size see zeros.
    std::memset(p, 0, allocated);
    m_data.reset(p);
}

void AlignedBuffer::Free::operator()(uint8_t* p) const {
    std::free(p);
}

namespace {

// Fixed seeds, one per corpus and DMD format, so that every run sees the same pictures.
uint32_t SeedOf(int dmd, Corpus corpus) {
    // The seed is base + corpus * 16 + dmd; for dmd 2 and Structured (2) that is base + 34, unique
    // per pair while dmd stays below 16.
    return 0x4F5A4D00u + static_cast<uint32_t>(corpus) * 16u + static_cast<uint32_t>(dmd);
}

void MakePhoto(std::vector<uint8_t>& pic, size_t w, size_t h, std::mt19937& rng) {
    // A diagonal gradient over the whole range with noise of +-3 grey levels.
    std::uniform_int_distribution<int> noise(-3, 3);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            // The average of the two ramps runs from 0 at the top-left corner to (255 + 255) / 2 =
            // 255 at the bottom-right.
            const int base = static_cast<int>((x * 255 / (w - 1) + y * 255 / (h - 1)) / 2);
            pic[y * w + x] = static_cast<uint8_t>(std::clamp(base + noise(rng), 0, 255));
        }
}

void MakeStructured(std::vector<uint8_t>& pic, size_t w, size_t h) {
    // Bits 0-2: stripes 1, 2 and 8 px wide; bits 3-7: Gray-code planes of the column, coarsest in bit 7.
    for (size_t x = 0; x < w; ++x) {
        const uint32_t gray = static_cast<uint32_t>(x ^ (x >> 1));
        // Bit 0 follows x bit 0, bit 1 follows x bit 1 and bit 2 follows x bit 3, giving stripes
        // 1, 2 and 8 px wide.
        uint8_t v = static_cast<uint8_t>((x & 1) | ((x >> 1) & 1) << 1 | ((x >> 3) & 1) << 2);
        // Gray-code bits 5-9 land in picture bits 3-7, so bit 7 takes gray bit 9, the coarsest.
        for (int i = 0; i < 5; ++i)
            v |= static_cast<uint8_t>(((gray >> (5 + i)) & 1u) << (3 + i));
        for (size_t y = 0; y < h; ++y)
            pic[y * w + x] = v;
    }
}

void MakeSparse(std::vector<uint8_t>& pic, size_t w, size_t h, std::mt19937& rng) {
    // The bounds check drops points off the picture, so lines and glyphs near the edges need no
    // clipping.
    auto set = [&](size_t x, size_t y) {
        if (x < w && y < h)
            pic[y * w + x] = 255;
    };
    // A frame, a cross and two diagonals.
    for (size_t x = 0; x < w; ++x) {
        set(x, 0), set(x, h - 1), set(x, h / 2);
    }
    for (size_t y = 0; y < h; ++y) {
        set(0, y), set(w - 1, y), set(w / 2, y);
        set(y * w / h, y), set(w - 1 - y * w / h, y);
    }
    // Lines of text: 5 x 7 glyphs of random strokes with a 1 px gap, in a few lines with margins.
    std::uniform_int_distribution<int> bits(0, (1 << 5) - 1);
    std::uniform_int_distribution<int> wordLength(2, 9);
    for (size_t line = 0; line < 12; ++line) {
        // Twelve lines spread over h - 80 rows from row 40: for h = 768 the last line starts at 40
        // + 11 * 688 / 12 = 670.
        const size_t top = 40 + line * (h - 80) / 12;
        size_t x = 32;
        // Each glyph cell is 6 px, 5 of strokes and 1 of gap, and no glyph starts within the 32 px
        // right margin.
        while (x + 6 < w - 32) {
            const int letters = wordLength(rng);
            for (int l = 0; l < letters && x + 6 < w - 32; ++l, x += 6)
                for (size_t gy = 0; gy < 7; ++gy) {
                    const int row = bits(rng);
                    for (size_t gx = 0; gx < 5; ++gx)
                        if (row >> gx & 1)
                            set(x + gx, top + gy);
                }
            x += 6; // a space between words
        }
    }
}

} // namespace

const std::vector<uint8_t>& Picture(int dmd, Corpus corpus) {
    // std::map nodes never move on insertion, so the returned references stay valid as later
    // pictures are added.
    static std::map<std::pair<int, Corpus>, std::vector<uint8_t>> cache;
    // try_emplace inserts an empty vector on the first call for a key; later calls find it and
    // return the cached bytes.
    auto [it, inserted] = cache.try_emplace({dmd, corpus});
    if (!inserted)
        return it->second;
    const size_t w = PictureWidth(dmd);
    const size_t h = static_cast<size_t>(DMD_FORMATS[dmd].rows);
    std::vector<uint8_t>& pic = it->second;
    pic.assign(w * h, 0);
    std::mt19937 rng(SeedOf(dmd, corpus));
    switch (corpus) {
    case Corpus::Photo:
        MakePhoto(pic, w, h, rng);
        break;
    case Corpus::Random:
        // The top byte of each 32-bit output of the generator.
        for (auto& b : pic)
            b = static_cast<uint8_t>(rng() >> 24);
        break;
    case Corpus::Structured:
        MakeStructured(pic, w, h);
        break;
    case Corpus::Sparse:
        MakeSparse(pic, w, h, rng);
        break;
    // pic.assign has already zeroed the picture.
    case Corpus::Zero:
        break;
    }
    return pic;
}

const std::vector<uint8_t>& Plane(int dmd, Corpus corpus, int bit) {
    static std::map<std::tuple<int, Corpus, int>, std::vector<uint8_t>> cache;
    auto [it, inserted] = cache.try_emplace({dmd, corpus, bit});
    if (inserted) {
        it->second.assign(PlaneBytes(dmd), 0);
        // Picture builds the source picture on demand, so planes can be asked for before any
        // picture.
        formatter::ExtractPlane8(Picture(dmd, corpus).data(), it->second.data(), bit,
                                 DMD_FORMATS[dmd].lineFormat, DMD_FORMATS[dmd].rows);
    }
    return it->second;
}

const ColdPool& GetColdPool() {
    static AlignedBuffer buffer;
    static ColdPool pool;
    // pool.base is set only after the fill, so it marks whether the pool has been made.
    if (pool.base)
        return pool;
    // sysconf reports 0 or -1 when a cache size is unknown; then the L2 size is tried, then the 64
    // MiB floor.
    long llc = sysconf(_SC_LEVEL3_CACHE_SIZE);
    if (llc <= 0)
        llc = sysconf(_SC_LEVEL2_CACHE_SIZE);
    // llc / 4 * 5 is 1.25 times the cache: a 32 MiB L3 gives 40 MiB, which the clamp raises to 64
    // MiB.
    const size_t wanted = llc > 0 ? static_cast<size_t>(llc) / 4 * 5 : 0;
    const size_t bytes = std::clamp<size_t>(wanted, size_t{64} << 20, size_t{1} << 30);
    buffer = AlignedBuffer(bytes);
    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto* words = reinterpret_cast<uint64_t*>(buffer.data());
    // An xorshift generator with shifts 13, 7 and 17 fills the pool with the same pseudo-random
    // words on every run.
    for (size_t i = 0; i < bytes / 8; ++i) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        words[i] = state;
    }
    pool.base = buffer.data();
    pool.bytes = bytes;
    return pool;
}

ColdSlots MakeColdSlots(size_t bytes) {
    const ColdPool& pool = GetColdPool();
    ColdSlots slots;
    slots.base = pool.base;
    // Example: bytes 98,304 plus 64 spare is 98,368, rounded up to whole 4 KiB pages gives a
    // stride of 102,400.
    slots.stride = (bytes + 64 + 4095) / 4096 * 4096;
    // At least one slot; ColdSlots::slot wraps its index modulo count, so callers may count
    // iterations past it.
    slots.count = std::max<size_t>(1, pool.bytes / slots.stride);
    return slots;
}

} // namespace ozm::bench
