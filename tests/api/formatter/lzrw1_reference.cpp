// The previous LZRW1 block compressor, kept unchanged as the reference for Lzrw1Compress.
#include "lzrw1_reference.h"

#include <algorithm>

namespace ozm::test {

namespace {

// A group of 16 items consumes at most 16 × 18 = 288 source bytes, so full groups run only while
// that many remain.
constexpr size_t GROUP_STEP_SOURCE = 288;
constexpr size_t MAX_MATCH = 18;
constexpr size_t MIN_MATCH = 3;
constexpr size_t MAX_OFFSET = 4096;
// The limit is checked before each group, and a group adds at most 34 bytes (16 two-byte copies
// and the next control slot), so the output stays within room.
constexpr size_t LZRW1_LIMIT_MARGIN = 35;
constexpr size_t LZRW1_MAX_OUTPUT = 65536;

void PutLe16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

} // namespace

void ReferenceLzrw1Compress(const uint8_t** table, const uint8_t* block, size_t length, uint8_t* output,
                            size_t* room, size_t* consumed) {
    // Output is capped at 65536 bytes whatever room is given; room 30, for example, gives limit
    // -5, so nothing is written.
    const int64_t limit =
        static_cast<int64_t>(std::min(*room, LZRW1_MAX_OUTPUT)) - static_cast<int64_t>(LZRW1_LIMIT_MARGIN);
    if (limit <= 2) {
        *room = 0;
        *consumed = 0;
        return;
    }
    const uint8_t* q = block;
    const uint8_t* const end = block + length;
    uint8_t* slot = output;
    // The first two bytes hold the first group's control word, written once its 16 items are
    // known.
    uint8_t* out = output + 2;
    uint32_t control = 0;
    int items = 0;

    for (;;) {
        const size_t produced = static_cast<size_t>(out - output);
        if (static_cast<int64_t>(produced) >= limit)
            break;
        // Once the output is as large as the block, compression stops, and room 0 reports that no
        // compressed result was kept.
        if (produced >= length) {
            *room = 0;
            *consumed = q == block ? length : static_cast<size_t>(q - block);
            return;
        }
        const size_t remaining = static_cast<size_t>(end - q);
        if (remaining == 0)
            break;
        const int count = remaining >= GROUP_STEP_SOURCE ? 16 : 1;
        for (int i = 0; i < count; ++i) {
            bool copied = false;
            // With fewer than 18 bytes left the item is a literal, so the match compare never
            // reads past end.
            if (static_cast<size_t>(end - q) >= MAX_MATCH) {
                const uint8_t s0 = q[0], s1 = q[1], s2 = q[2];
                const uint32_t x = ((static_cast<uint32_t>(s0) << 4 ^ s1) << 4) ^ s2;
                // The hash gives an index from 0 to 4095, and that entry is replaced with q
                // whether or not it matches.
                const uint32_t h = ((x * 0xFFFF9E5Fu) >> 4) & 0xFFFu;
                const uint8_t* candidate = table[h];
                table[h] = q;
                // Entries left by an earlier block, or more than 4096 bytes back, are passed over.
                if (candidate != nullptr && candidate >= block && candidate < q &&
                    static_cast<size_t>(q - candidate) <= MAX_OFFSET && candidate[0] == s0 &&
                    candidate[1] == s1 && candidate[2] == s2) {
                    size_t len = MIN_MATCH;
                    while (len < MAX_MATCH && candidate[len] == q[len])
                        ++len;
                    const size_t offsetM1 = static_cast<size_t>(q - candidate) - 1;
                    // For example, offset 300 with length 5 gives offsetM1 0x12B, so the bytes are
                    // 0x12 and 0x2B.
                    out[0] = static_cast<uint8_t>(((offsetM1 >> 8) << 4) | (len - MIN_MATCH));
                    out[1] = static_cast<uint8_t>(offsetM1);
                    out += 2;
                    q += len;
                    control |= 1u << items;
                    copied = true;
                }
            }
            if (!copied)
                *out++ = *q++;
            if (++items == 16) {
                PutLe16(slot, control);
                slot = out;
                out += 2;
                control = 0;
                items = 0;
            }
        }
    }
    // Bits for items never written are set; five items, for example, OR in 0xFFE0.
    control |= (0xFFFFu << items) & 0xFFFFu;
    PutLe16(slot, control);
    *room = static_cast<size_t>(out - output);
    *consumed = static_cast<size_t>(q - block);
}

} // namespace ozm::test
