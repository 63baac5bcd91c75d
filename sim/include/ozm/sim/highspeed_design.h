// The register file of the high-speed design (design id 1): 32 registers of 64 bits, register n at byte
// address 8n, all zero when DONE rises. Plain storage except:
//   reg 3  (24)  build time; a knob lets writes be ignored (the FPGA "does not start"), for good or for
//                a while after DONE
//   reg 14 (112) read-only status: bit 13 DDC busy, bit 14 = reg 1 bit 36, bits 18-21 DMD code,
//                bit 32 = reg 1 bit 37, bit 33 a knob
//   reg 30 (240) read-only status word, default 0x0080000000000002
// Reg 2 (the host's identity stamp) is plain storage: it lives as long as the configuration, so it
// survives a USB replug and is lost by BEGIN and by a power cycle.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include <ozm/sim/design.h>

namespace ozm::sim {

// Knobs of one board's high-speed design; they outlive reconfigurations of the board.
struct HighSpeedKnobs {
    std::atomic<bool> buildTimeIgnored{false};
    std::atomic<uint32_t> buildTimeIgnoredMs{0}; // with buildTimeIgnored: 0 = for good, else ms after DONE
    std::atomic<uint32_t> ddcBusyMs{0};          // DDC busy after DONE, on the shared clock
    std::atomic<bool> ddcStuck{false};           // DDC busy until ddcStuckResets board resets
    std::atomic<uint32_t> ddcStuckResets{1};     // 0 = for good
    std::atomic<int32_t> dmdCode{-1};            // -1: the board's own DMD code
    std::atomic<bool> statusBit33{false};
    std::atomic<uint64_t> status30{0x0080000000000002ull};
};

inline constexpr uint64_t kDefaultStatus30 = 0x0080000000000002ull;

class HighSpeedDesign : public Design {
public:
    HighSpeedDesign(Board& board, std::shared_ptr<HighSpeedKnobs> knobs);
    uint32_t id() const override { return kHighSpeedDesignId; }
    void readRegisters(uint8_t address, std::span<uint8_t> out) override;
    void writeRegisters(uint8_t address, std::span<const uint8_t> in) override;
    void boardReset() override;

    uint64_t reg(unsigned n) const;

private:
    uint64_t status14() const;
    bool ddcBusy() const;

    Board& m_board;
    std::shared_ptr<HighSpeedKnobs> m_knobs;
    uint64_t m_doneNs;
    uint32_t m_resets = 0;
    uint8_t m_registers[256] = {};
};

// Gives the board a high-speed design with knobs of its own and returns them.
std::shared_ptr<HighSpeedKnobs> useHighSpeedKnobs(Board& board);

} // namespace ozm::sim
