// The register file of the high-speed design (design id 1): 32 registers of 64 bits, register n at byte
// address 8n, all zero when DONE rises. Plain storage except:
//   reg 3  (24)  build time; a knob lets writes be ignored (the FPGA "does not start"), for good or for
//                a while after DONE
//   reg 14 (112) read-only status: bit 13 DDC busy, bit 14 = reg 1 bit 36, bits 18-21 DMD code,
//                bit 32 = reg 1 bit 37, bit 33 a knob
//   reg 30 (240) read-only status word, default 0x0080000000000002
//   reg 0        bit 34 strobes are counted; every write of every register joins a history
//   reg 1        a 1 -> 0 edge of bit 36 arms DDC busy again
//   reg 12, 20, 21 the projection-queue engine (projection_queue.h); 20 and 21 are read-only
//   reg 15, 18, 19 and pipes 0-2: the read-back and transfer units of highspeed_units.h; pipe 2 carries
//                the program-memory packets
// DDC busy (reg 14 bit 13) is armed at DONE: it clears after ddcBusyReads reads of reg 14, after
// ddcBusyMs, or never (stuck knobs).
// Reg 2 (the host's identity stamp) is plain storage: it lives as long as the configuration, so it
// survives a USB replug and is lost by BEGIN and by a power cycle.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include <ozm/sim/design.h>
#include <ozm/sim/highspeed_units.h>
#include <ozm/sim/projection_queue.h>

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
    std::atomic<uint32_t> ddcBusyReads{2};          // reads of reg 14 that still see DDC busy once armed
    std::atomic<uint32_t> ddcBusyConfigurations{0}; // DDC stays busy in the first K configurations
    std::atomic<bool> stuckHeld{false};             // reg 14 bit 14 stays 1
    std::atomic<bool> r19ReadFails{false};          // a read of reg 19 fails (the board stays present)
    std::atomic<uint32_t> r15WriteFails{0};         // the next n writes of reg 15 fail
    // The board's data units; they outlive reconfigurations like the knobs.
    std::shared_ptr<HighSpeedUnits> units = std::make_shared<HighSpeedUnits>();
    // The projection-queue engine (registers 12, 20, 21); reset at DONE, its knobs kept.
    std::shared_ptr<ProjectionQueue> queue = std::make_shared<ProjectionQueue>();
};

inline constexpr uint64_t kDefaultStatus30 = 0x0080000000000002ull;

class HighSpeedDesign : public Design {
public:
    HighSpeedDesign(Board& board, std::shared_ptr<HighSpeedKnobs> knobs);
    uint32_t id() const override { return kHighSpeedDesignId; }
    void readRegisters(uint8_t address, std::span<uint8_t> out) override;
    void writeRegisters(uint8_t address, std::span<const uint8_t> in) override;
    void boardReset() override;
    uint32_t registerRead(uint8_t address, std::span<uint8_t> out) override;
    uint32_t registerWrite(uint8_t address, std::span<const uint8_t> in) override;
    uint32_t pipeWrite(uint32_t pipe, std::span<const uint8_t> data) override;
    void controlByte(uint8_t value) override;

    uint64_t reg(unsigned n) const;
    HighSpeedUnits& units() { return *m_units; }
    ProjectionQueue& queue() { return *m_knobs->queue; }

private:
    uint64_t status14() const;
    bool ddcBusy() const;
    bool sequencerHeld() const { return (reg(1) >> 36) & 1u; }

    Board& m_board;
    std::shared_ptr<HighSpeedKnobs> m_knobs;
    std::shared_ptr<HighSpeedUnits> m_units;
    uint32_t m_ddcReadsLeft = 0;
    bool m_ddcStuckThisConfiguration = false;
    uint64_t m_doneNs;
    uint32_t m_resets = 0;
    uint8_t m_registers[256] = {};
};

// Gives the board a high-speed design with knobs of its own and returns them.
std::shared_ptr<HighSpeedKnobs> useHighSpeedKnobs(Board& board);

} // namespace ozm::sim
