/*
 * Turns register 15 writes into SDRAM read requests and counts sync patterns in control bytes.
 * Bits 32-47 carry a running 16-bit total, and each request asks for the difference from the last
 * total. When bit 63 is set, the write only stores a new total.
 */
#include <ozm/sim/readback_unit.h>

#include <algorithm>

namespace ozm::sim {

ReadbackUnit::Outcome ReadbackUnit::writeRegister15(uint64_t value, const SdramModel& sdram) {
    Outcome out;
    if (m_failWrites > 0) {
        --m_failWrites;
        out.action = Action::Fail;
        return out;
    }
    const uint16_t total = static_cast<uint16_t>(value >> 32);
    if (value >> 63) {
        m_total = total;
        out.action = Action::Reset;
        return out;
    }
    // Subtraction wraps mod 2^16: previous 0xFFFE and new 0x0002 give 4 units.
    const uint16_t units = static_cast<uint16_t>(total - m_total);
    const uint64_t address = value & ((1ull << 26) - 1);
    if (!sdram.contains(address, units)) {
        out.action = Action::Fail;
        return out;
    }
    out.unit = address;
    out.bytes = size_t{units} * kSdramUnitBytes;
    if (m_shortenNext && units > 0) {
        out.bytes = std::min<size_t>(out.bytes, *m_shortenNext);
        m_shortenNext.reset();
    }
    m_total = total;
    m_unitsRequested += units;
    return out;
}

void ReadbackUnit::controlByte(uint8_t value) {
    if (value == 21 && m_ones >= 6)
        ++m_syncs;
    m_ones = value == 1 ? m_ones + 1 : 0;
}

} // namespace ozm::sim
