// Inputs of the benchmark: the DMD formats, the picture corpora (made once per process from fixed seeds), the
// bit planes taken from them, and a rotating pool larger than the last-level cache for the cold rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace ozm::bench {

struct DmdFormat {
    const char* name;
    int lineFormat;
    int rows;
};

// XGA 98,304 B/plane, WXGA 256,000, 1080p 276,480, WUXGA 307,200.
inline constexpr DmdFormat DMD_FORMATS[] = {
    {"XGA", 0, 768},
    {"WXGA", 2, 800},
    {"1080p", 3, 1080},
    {"WUXGA", 3, 1200},
};
inline constexpr int DMD_COUNT = static_cast<int>(sizeof(DMD_FORMATS) / sizeof(DMD_FORMATS[0]));

enum class Corpus : int {
    Photo,      // 2-D gradient with low-amplitude noise: typical grey-level use
    Random,     // uniform random bytes: the worst case of the compressor
    Structured, // stripes of period 1, 2 and 8 px and Gray-code planes: typical 1-bit use
    Sparse,     // text and lines on black
    Zero,       // all zero: the best case
};
inline constexpr Corpus ALL_CORPORA[] = {Corpus::Photo, Corpus::Random, Corpus::Structured, Corpus::Sparse,
                                         Corpus::Zero};

const char* CorpusName(Corpus corpus);

// Bytes of host data per picture and of one board plane, per DMD format.
size_t PictureWidth(int dmd);
size_t PictureBytes(int dmd); // 8-bit pixels: width x rows
size_t PackedBytes(int dmd);  // packed 1-bit rows: width / 8 x rows
size_t PlaneBytes(int dmd);   // one plane in board layout

// A heap block aligned to 64 bytes, zero-filled, with 64 spare bytes at the end for source offsets.
class AlignedBuffer {
public:
    AlignedBuffer() = default;
    explicit AlignedBuffer(size_t size);
    uint8_t* data() const { return m_data.get(); }
    size_t size() const { return m_size; }

private:
    struct Free {
        void operator()(uint8_t* p) const;
    };
    std::unique_ptr<uint8_t, Free> m_data;
    size_t m_size = 0;
};

// The 8-bit picture of a corpus at a DMD format's size, width = the line format's pixels per row. Made on
// first use from a fixed seed; the same bytes on every run.
const std::vector<uint8_t>& Picture(int dmd, Corpus corpus);

// Bit `bit` (0-7) of the corpus picture as one plane in board layout (built with the scalar kernel).
const std::vector<uint8_t>& Plane(int dmd, Corpus corpus, int bit);

// A pool of random bytes larger than the last-level cache (1.25 x the reported size, 64 MiB to 1 GiB), made
// on first use. Cold rows walk it in slots so that every iteration reads memory that is not cached.
struct ColdPool {
    uint8_t* base = nullptr;
    size_t bytes = 0;
};
const ColdPool& GetColdPool();

// Slots of at least `bytes` (plus room for a source offset) that fit in the cold pool, 4 KiB apart.
struct ColdSlots {
    uint8_t* base = nullptr;
    size_t stride = 0;
    size_t count = 0;
    uint8_t* slot(size_t i) const { return base + (i % count) * stride; }
};
ColdSlots MakeColdSlots(size_t bytes);

} // namespace ozm::bench
