// The board's reading of one projection-queue entry: the 72-byte image written to queue memory (groups
// 0x600 + 8i .. + 7) and the sequence fields the queue engine takes from it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ozm::sim {

inline constexpr size_t kQueueEntryImageBytes = 72;

// An entry as the board holds it: 392 data bits (the six sequence words and a byte the board ignores) and
// the 16 bytes of the output-pattern block.
struct QueueEntryImage {
    std::array<uint64_t, 7>
        bits{}; // bit n of the 392-bit string is bits[n / 64] >> (n % 64); bits 392+ are 0
    std::array<uint8_t, 16> pattern{};

    // `width` (at most 64) bits from absolute bit `abs` on, least significant first.
    uint64_t getBits(uint32_t abs, uint32_t width) const;
};

// Each 9-byte row k (little endian) carries 28 data bits, a pattern byte, 28 data bits and a pattern byte.
QueueEntryImage decodeQueueEntryImage(const uint8_t* image);

// The fields the queue engine uses.
struct QueueEntryFields {
    uint32_t stepCount;
    uint32_t startAddress;
    int32_t step; // sign-extended from 27 bits
    uint32_t planeStride;
    uint32_t unitsPerRow;
    uint32_t repeatField; // repeat - 1; 0x1FFFFF = endless
    uint32_t groupId;
    uint32_t triggerA;
    uint32_t delayC;
    uint32_t pulseB;
    uint32_t pictureTimePlusOne;
    bool internalTrigger; // option A: 1 internal, 0 triggered
    bool pulseFlag;
    bool optionR22b6;
    bool optionB;
    uint32_t dividerN;
    uint32_t dividerPhase;
    uint32_t dividerWhole;
    uint32_t dividerR;
    uint32_t tableBlock;
    uint32_t tableEnd;
    uint32_t syncA;
    uint32_t syncB;
    uint32_t dataMode;
    bool optionC;
    uint32_t order;
    uint32_t orderTableBlock;
    uint32_t orderTableEnd;
    uint32_t planeGroupMinusOne;
};

QueueEntryFields queueEntryFields(const QueueEntryImage& entry);

} // namespace ozm::sim
