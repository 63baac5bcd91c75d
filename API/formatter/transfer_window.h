// A snapshot of the board's transfer completion status (register 19 and the realtime unit's next tag), and
// the classification of a transfer tag against it.
//
// Register 19: bits 0-5 the first refused number (valid with bit 6), bit 6 the board refuses from that
// number on, bits 7-12 the last completed number, bits 14-63 one error bit per completed transfer (bit
// 14 + d for the transfer d places before the last one, numbers counted modulo 50).
// A tag is 8 bits: a number 0-49 in bits 0-5 and a generation in bits 6-7. Its position in the window is
// its number plus 64 x (generation - base), modulo 256.
#pragma once
#include <cstdint>

namespace ozm::formatter {

enum TransferClass : int32_t {
    TRANSFER_UNKNOWN = 0,
    TRANSFER_PENDING = 1,
    TRANSFER_FAILED = 2,
    TRANSFER_DONE = 3,
};

class CTransferWindow {
public:
    CTransferWindow() = default;
    // Throws std::out_of_range "Low part too big" when the next tag's number is above 49.
    CTransferWindow(uint64_t status, uint8_t nextTag);

    TransferClass Classify(int32_t tag) const;

    uint64_t Status() const { return m_status; }

private:
    uint8_t Position(uint8_t tag) const {
        return static_cast<uint8_t>((tag & 0x3F) + 64 * ((tag >> 6) - m_base));
    }

    uint64_t m_status = 0;
    uint8_t m_end = 0;
    uint8_t m_failedFrom = 0;
    uint8_t m_first = 0;
    uint8_t m_last = 0;
    uint8_t m_base = 0;
};

} // namespace ozm::formatter
