/*
 * Turns a register-19 snapshot and the next tag into a window of byte positions, then classifies a
 * tag by where its position falls: outside first to end is unknown, from the refused position on
 * is failed, after the last completed is pending, and anything else is done or failed by its error
 * bit.
 */
#include "formatter/transfer_window.h"

#include <algorithm>
#include <stdexcept>

namespace ozm::formatter {

CTransferWindow::CTransferWindow(uint64_t status, uint8_t nextTag) : m_status(status) {
    const uint8_t number = nextTag & 0x3F;
    if (number > 49)
        throw std::out_of_range("Low part too big");
    m_base = static_cast<uint8_t>((nextTag >> 6) - 1);
    const uint8_t last = static_cast<uint8_t>(std::min<uint64_t>((status >> 7) & 0x3F, 49));
    m_last = static_cast<uint8_t>(0x40 | last);
    m_first = last < 49 ? static_cast<uint8_t>(last + 1) : uint8_t{0x40};
    m_end = static_cast<uint8_t>(0x40 | number);
    // A next tag whose number is at or below the last completed one lies a generation further on,
    // so the window shifts back one generation.
    if (m_last >= m_end) {
        m_base = static_cast<uint8_t>(m_base - 1);
        m_end = static_cast<uint8_t>(0x80 | number);
    }
    if (!(status & 0x40)) {
        // 0xC0 lies above any end (at most 0xB1), so no position counts as refused.
        m_failedFrom = 0xC0;
    } else {
        const uint8_t n0 = status & 0x3F;
        if ((m_end & 0x3F) < n0)
            m_failedFrom = static_cast<uint8_t>((((m_end >> 6) - 1) << 6) | n0);
        else
            m_failedFrom = static_cast<uint8_t>((m_end & 0xC0) | n0);
    }
}

TransferClass CTransferWindow::Classify(int32_t tag) const {
    if (tag < 0 || tag > 255 || (tag & 0x3F) > 49)
        return TRANSFER_UNKNOWN;
    const uint8_t p = Position(static_cast<uint8_t>(tag));
    if (p < m_first || p >= m_end)
        return TRANSFER_UNKNOWN;
    if (p >= m_failedFrom)
        return TRANSFER_FAILED;
    if (p > m_last)
        return TRANSFER_PENDING;
    // Counts places back from the last completed number, modulo 50: with last 3 and tag number 5,
    // d is 3 - 5 + 50 = 48.
    int32_t d = static_cast<int32_t>((m_status >> 7) & 0x3F) - (tag & 0x3F) + 50;
    if (d >= 50)
        d -= 50;
    return (m_status >> (14 + d)) & 1 ? TRANSFER_FAILED : TRANSFER_DONE;
}

} // namespace ozm::formatter
