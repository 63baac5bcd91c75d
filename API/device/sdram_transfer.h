// SDRAM transfers of the realtime unit, the parts that need no board: the transfer tags and the list of SDRAM
// ranges that uploads, read-backs and queued projections are using.
#pragma once
#include <cstdint>
#include <vector>

#include "device/result_codes.h"
#include "formatter/transfer_container.h"

namespace ozm::v42 {

class CRecursiveLock;

using formatter::BuildSdramTransferHeader;
using formatter::SdramTransferHeader;

// Transfer tags: bits 0-5 a number 0-49, bits 6-7 a generation that advances when the number wraps.
inline constexpr uint8_t TRANSFER_TAG_NUMBERS = 50;
inline constexpr uint8_t TransferTagNumber(uint8_t tag) {
    return tag & 0x3F;
}
inline constexpr uint8_t TransferTagGeneration(uint8_t tag) {
    return tag >> 6;
}
inline constexpr uint8_t MakeTransferTag(uint8_t generation, uint8_t number) {
    return static_cast<uint8_t>((generation & 3) << 6 | (number & 0x3F));
}
// The tag after `tag`: number + 1, or number 0 of the next generation (mod 4) after 49.
inline constexpr uint8_t NextTransferTag(uint8_t tag) {
    return TransferTagNumber(tag) >= TRANSFER_TAG_NUMBERS - 1
               ? MakeTransferTag(static_cast<uint8_t>(TransferTagGeneration(tag) + 1), 0)
               : static_cast<uint8_t>(tag + 1);
}

// Reserved SDRAM ranges. Users hold the list's lock (device lock 1) while they call it. Positions are
// kept in 64 bits: callers pass SDRAM units x 8, which need more than 31 bits.
class SdramReservationList {
public:
    struct Record {
        int32_t kind; // 0 shared, else exclusive
        int64_t start, end, repeats, stride;
        int64_t firstColumn, lastColumn, firstRow, lastRow;
        bool wraps;
        int64_t wrapFirstColumn, wrapLastColumn, wrapFirstRow, wrapLastRow;
    };

    // count ranges [start + i x stride, start + length + i x stride). Count 0 reserves nothing.
    // OZM_ERR_INVALID_ARGUMENT for a wrapping start + length, stride 0, or count > 1 with stride < length;
    // OZM_ERR_RANGE_IN_USE when it overlaps a record it must not share with.
    uint32_t Add(int32_t kind, uint32_t start, uint32_t length, uint32_t stride, uint32_t count);
    // Removes the first record equal in kind, start, end, repeats and stride.
    void Remove(int32_t kind, uint32_t start, uint32_t length, uint32_t stride, uint32_t count);
    void Clear() { m_records.clear(); }

    // The lock its users hold (device lock 1); the list never takes it itself.
    void SetLock(CRecursiveLock* lock) { m_pLock = lock; }
    CRecursiveLock* GetLock() const { return m_pLock; }
    const std::vector<Record>& Records() const { return m_records; }

    static Record MakeRecord(int32_t kind, uint32_t start, uint32_t length, uint32_t stride, uint32_t count);
    static bool Overlap(const Record& a, const Record& b);

private:
    std::vector<Record> m_records;
    CRecursiveLock* m_pLock = nullptr;
};

} // namespace ozm::v42
