#include <ozm/sim/highspeed_design.h>

#include <cstring>

#include <ozm/platform/clock.h>
#include <ozm/sim/board.h>

namespace ozm::sim {

namespace {
constexpr unsigned kBuildTimeReg = 3;
constexpr unsigned kStatusReg = 14;
constexpr unsigned kStatus30Reg = 30;
} // namespace

HighSpeedDesign::HighSpeedDesign(Board& board, std::shared_ptr<HighSpeedKnobs> knobs)
    : m_board(board), m_knobs(knobs ? std::move(knobs) : std::make_shared<HighSpeedKnobs>()),
      m_doneNs(platform::clock().nowNs()) {}

uint64_t HighSpeedDesign::reg(unsigned n) const {
    uint64_t v = 0;
    std::memcpy(&v, m_registers + 8 * n, 8);
    return v;
}

bool HighSpeedDesign::ddcBusy() const {
    if (m_knobs->ddcStuck) {
        const uint32_t n = m_knobs->ddcStuckResets;
        if (n == 0 || m_resets < n)
            return true;
    }
    return platform::clock().nowNs() - m_doneNs < uint64_t(m_knobs->ddcBusyMs) * 1'000'000ull;
}

uint64_t HighSpeedDesign::status14() const {
    const int32_t knob = m_knobs->dmdCode;
    const uint64_t dmd = (knob >= 0 ? uint32_t(knob) : m_board.specLocked().dmdCode) & 15u;
    const uint64_t reg1 = reg(1);
    uint64_t v = dmd << 18;
    if (ddcBusy())
        v |= 1ull << 13;
    if (reg1 & (1ull << 36))
        v |= 1ull << 14;
    if (reg1 & (1ull << 37))
        v |= 1ull << 32;
    if (m_knobs->statusBit33)
        v |= 1ull << 33;
    return v;
}

void HighSpeedDesign::readRegisters(uint8_t address, std::span<uint8_t> out) {
    uint8_t image[256];
    std::memcpy(image, m_registers, sizeof image);
    const uint64_t s14 = status14();
    const uint64_t s30 = m_knobs->status30;
    std::memcpy(image + 8 * kStatusReg, &s14, 8);
    std::memcpy(image + 8 * kStatus30Reg, &s30, 8);
    std::memcpy(out.data(), image + address, out.size());
}

void HighSpeedDesign::writeRegisters(uint8_t address, std::span<const uint8_t> in) {
    bool ignoreBuildTime = false;
    if (m_knobs->buildTimeIgnored) {
        const uint32_t ms = m_knobs->buildTimeIgnoredMs;
        ignoreBuildTime = ms == 0 || platform::clock().nowNs() - m_doneNs < uint64_t(ms) * 1'000'000ull;
    }
    for (size_t i = 0; i < in.size(); ++i) {
        const unsigned at = address + unsigned(i);
        const unsigned n = at / 8;
        if (n == kStatusReg || n == kStatus30Reg || (n == kBuildTimeReg && ignoreBuildTime))
            continue;
        m_registers[at] = in[i];
    }
}

void HighSpeedDesign::boardReset() {
    ++m_resets;
}

std::shared_ptr<HighSpeedKnobs> useHighSpeedKnobs(Board& board) {
    auto knobs = std::make_shared<HighSpeedKnobs>();
    board.setDesignFactory(kHighSpeedDesignId,
                           [knobs](Board& b) { return std::make_unique<HighSpeedDesign>(b, knobs); });
    return knobs;
}

} // namespace ozm::sim
