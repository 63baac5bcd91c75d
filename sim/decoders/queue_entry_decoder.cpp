/*
 * Unpacks the 72-byte queue image into a 392-bit data string and 16 pattern bytes, then slices
 * fields out of the string. Each of the eight 9-byte rows is read as a little-endian 64-bit word
 * plus a ninth byte; rows 0-6 each add 56 data bits in order, so 7 x 56 = 392 bits.
 * queueEntryFields reads every field through getBits at a fixed bit offset and width, so it works
 * on an image already decoded by decodeQueueEntryImage.
 */
#include "decoders/queue_entry_decoder.h"

namespace ozm::sim {

// Bits at or beyond 7 x 64 = 448 read as 0, and decoding never sets bits 392-447.
uint64_t QueueEntryImage::getBits(uint32_t abs, uint32_t width) const {
    uint64_t out = 0;
    for (uint32_t i = 0; i < width; ++i) {
        const uint32_t n = abs + i;
        if (n >= 64 * bits.size())
            break;
        out |= ((bits[n / 64] >> (n % 64)) & 1ull) << i;
    }
    return out;
}

QueueEntryImage decodeQueueEntryImage(const uint8_t* image) {
    QueueEntryImage entry;
    auto put = [&entry](uint32_t at, uint64_t value, uint32_t width) {
        for (uint32_t i = 0; i < width; ++i)
            if ((value >> i) & 1ull)
                entry.bits[(at + i) / 64] |= 1ull << ((at + i) % 64);
    };
    for (uint32_t row = 0; row < 8; ++row) {
        const uint8_t* r = image + 9 * row;
        uint64_t low = 0;
        for (int i = 7; i >= 0; --i)
            low = (low << 8) | r[i];
        // Rows 0-6 carry pieces 0-13; row 7's pieces 14 and 15 hold no data.
        if (row < 7) {
            // Bits 0-27 of the row word are the first piece, bits 28-35 a pattern byte, bits 36-63
            // the second piece; row 2 puts its pieces at bits 112 and 140.
            put(56 * row, low & 0x0FFFFFFF, 28);
            put(56 * row + 28, (low >> 36) & 0x0FFFFFFF, 28);
        }
        // Row 7 still supplies both of its pattern bytes.
        entry.pattern[2 * row] = static_cast<uint8_t>(low >> 28);
        entry.pattern[2 * row + 1] = r[8];
    }
    return entry;
}

QueueEntryFields queueEntryFields(const QueueEntryImage& e) {
    QueueEntryFields f{};
    auto u = [&e](uint32_t abs, uint32_t width) { return static_cast<uint32_t>(e.getBits(abs, width)); };
    f.stepCount = u(0, 26);
    f.startAddress = u(26, 27);
    const uint32_t step = u(53, 27);
    // Bit 26 is the sign: a raw 0x7FFFFFF becomes 0x7FFFFFF - 0x8000000 = -1.
    f.step = (step & (1u << 26)) ? static_cast<int32_t>(step) - (1 << 27) : static_cast<int32_t>(step);
    f.planeStride = u(80, 26);
    f.unitsPerRow = u(106, 7);
    f.repeatField = u(113, 21);
    f.groupId = u(134, 7);
    f.triggerA = u(141, 17);
    f.delayC = u(158, 17);
    f.pulseB = u(175, 23);
    f.pictureTimePlusOne = u(199, 24);
    f.internalTrigger = u(223, 1) != 0;
    f.pulseFlag = u(224, 1) != 0;
    f.optionR22b6 = u(225, 1) != 0;
    f.optionB = u(226, 1) != 0;
    f.dividerN = u(227, 24);
    f.dividerPhase = u(251, 24);
    f.dividerWhole = u(275, 3);
    f.dividerR = u(278, 24);
    f.tableBlock = u(302, 4);
    f.tableEnd = u(306, 12);
    f.syncA = u(320, 8);
    f.syncB = u(328, 8);
    f.dataMode = u(336, 2);
    f.optionC = u(338, 1) != 0;
    f.order = u(339, 2);
    f.orderTableBlock = u(341, 4);
    f.orderTableEnd = u(345, 12);
    f.planeGroupMinusOne = u(359, 8);
    return f;
}

} // namespace ozm::sim
