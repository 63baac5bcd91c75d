/*
 * Simulates the high-speed design on a board as 256 bytes of registers, 8 bytes per register.
 * Reads overlay live status values, writes leave read-only registers unchanged, and writes and
 * pipe data are routed to the HighSpeedUnits the knobs hold (transfer tags, read-back, program
 * memories, SDRAM). HighSpeedKnobs let a test change DDC busy timing, force failures, fix status
 * values or override the DMD code. Every registerRead and registerWrite first advances the
 * projection queue to the current clock, then applies the access. Constructing the design counts
 * as a fresh configuration: it clears the units and pipe 1 and sizes SDRAM from the board's SPD
 * EEPROM.
 */
#include <ozm/sim/highspeed_design.h>

#include <cstring>

#include <ozm/platform/clock.h>
#include <ozm/sim/board.h>
#include <ozm/sim/i2c_devices.h>
#include <ozm/sim/requests.h>

namespace ozm::sim {

namespace {
constexpr unsigned kBuildTimeReg = 3;
constexpr unsigned kStatusReg = 14;
constexpr unsigned kStatus30Reg = 30;
constexpr unsigned kUnitControlReg = 0;
constexpr unsigned kUnitConfigReg = 1;
constexpr unsigned kReadBackReg = 15;
constexpr unsigned kTagControlReg = 18;
constexpr unsigned kTransferStatusReg = 19;
constexpr unsigned kQueueControlReg = 12;
constexpr unsigned kQueueStatusReg = 20;
constexpr unsigned kQueueCounterReg = 21;

// writeRegisters never changes bytes of these registers. readRegisters fills 14, 30 and 19 from
// live state, and registerRead overlays 20 and 21 from the queue.
bool readOnly(unsigned n) {
    return n == kStatusReg || n == kStatus30Reg || n == kTransferStatusReg || n == kQueueStatusReg ||
           n == kQueueCounterReg;
}

// True when the byte range [address, address+length) overlaps the register's bytes [8*reg,
// 8*reg+8). For example, address 112 with length 8 touches register 14.
bool touches(uint8_t address, size_t length, unsigned reg) {
    return address < 8 * reg + 8 && 8 * reg < address + length;
}

// Module size in 64-byte units from the SPD EEPROM on the board's I2C bus (ranks x rank density);
// 2 GiB when there is none or its density is unknown.
uint64_t sdramUnitsOf(const Board& board) {
    // A device at the SPD address that is not an SpdEeprom makes the cast null, which gives the 2
    // GiB default.
    auto spd = std::dynamic_pointer_cast<SpdEeprom>(board.i2cDeviceLocked(kSpdEepromAddress));
    if (!spd)
        return kSdramUnits2GiB;
    const std::vector<uint8_t> b = spd->bytes();
    unsigned exponent = 0;
    // Byte 31 is a one-bit density code giving bits per rank as a power of two; for example 0x01
    // maps to 2^33.
    switch (b[31]) {
    case 0x20:
        exponent = 30;
        break;
    case 0x40:
        exponent = 31;
        break;
    case 0x80:
        exponent = 32;
        break;
    case 0x01:
        exponent = 33;
        break;
    case 0x02:
        exponent = 34;
        break;
    case 0x04:
        exponent = 35;
        break;
    case 0x08:
        exponent = 36;
        break;
    case 0x10:
        exponent = 37;
        break;
    default:
        return kSdramUnits2GiB;
    }
    // The rank count is the low three bits of byte 5 plus one. For example, byte 5 = 1 with byte
    // 31 = 0x02 gives 2 << 34 bits, which is 4 GiB, divided by kSdramUnitBytes.
    const uint64_t bits = (uint64_t{b[5] & 7u} + 1) << exponent;
    return bits / 8 / kSdramUnitBytes;
}
} // namespace

// With null knobs the design gets private defaults. Shared knobs mean shared units, so counters
// such as configurations carry over from one construction to the next on the same board.
HighSpeedDesign::HighSpeedDesign(Board& board, std::shared_ptr<HighSpeedKnobs> knobs)
    : m_board(board), m_knobs(knobs ? std::move(knobs) : std::make_shared<HighSpeedKnobs>()),
      m_doneNs(platform::clock().nowNs()) {
    // DONE: registers zero (the array above), tags reset, read-back FIFO empty, program memories zero.
    m_units = m_knobs->units;
    HighSpeedUnits& u = *m_units;
    ++u.configurations;
    u.transfer.tagReset();
    u.programs.clear();
    u.readback.reset();
    m_board.clearPipe1Locked();
    u.sdram.setUnits(sdramUnitsOf(m_board));
    m_knobs->queue->reset(platform::clock().nowNs());
    m_ddcReadsLeft = m_knobs->ddcBusyReads;
    const uint32_t stuck = m_knobs->ddcBusyConfigurations;
    // With ddcBusyConfigurations N, every configuration while the count, this one included, is at
    // most N reports DDC busy for its whole life.
    m_ddcStuckThisConfiguration = stuck != 0 && u.configurations <= stuck;
}

// Reads register n as the 8 bytes at 8*n, in host byte order.
uint64_t HighSpeedDesign::reg(unsigned n) const {
    uint64_t v = 0;
    std::memcpy(&v, m_registers + 8 * n, 8);
    return v;
}

// The checks run in this order: the reads-left count, a stuck configuration, the stuck knob until
// ddcStuckResets board resets have happened (0 means forever), and finally ddcBusyMs after
// construction.
bool HighSpeedDesign::ddcBusy() const {
    if (m_ddcReadsLeft > 0 || m_ddcStuckThisConfiguration)
        return true;
    if (m_knobs->ddcStuck) {
        const uint32_t n = m_knobs->ddcStuckResets;
        if (n == 0 || m_resets < n)
            return true;
    }
    return platform::clock().nowNs() - m_doneNs < uint64_t(m_knobs->ddcBusyMs) * 1'000'000ull;
}

// The DMD code goes in bits 18-21, DDC busy in bit 13, bit 14 follows bit 36 of register 1 or
// stuckHeld, bit 32 follows bit 37 of register 1, and bit 33 comes from the knob. A negative
// dmdCode knob means the board's spec is used; code 5 alone gives 0x140000.
uint64_t HighSpeedDesign::status14() const {
    const int32_t knob = m_knobs->dmdCode;
    const uint64_t dmd = (knob >= 0 ? uint32_t(knob) : m_board.specLocked().dmdCode) & 15u;
    const uint64_t reg1 = reg(1);
    uint64_t v = dmd << 18;
    if (ddcBusy())
        v |= 1ull << 13;
    if ((reg1 & (1ull << 36)) || m_knobs->stuckHeld)
        v |= 1ull << 14;
    if (reg1 & (1ull << 37))
        v |= 1ull << 32;
    if (m_knobs->statusBit33)
        v |= 1ull << 33;
    return v;
}

// The overlays go into a copy, so m_registers keeps what was written, and a read that spans
// several registers sees them all at one moment. The range address plus out.size() must stay
// within the 256-byte image.
void HighSpeedDesign::readRegisters(uint8_t address, std::span<uint8_t> out) {
    uint8_t image[256];
    std::memcpy(image, m_registers, sizeof image);
    const uint64_t s14 = status14();
    const uint64_t s30 = m_knobs->status30;
    std::memcpy(image + 8 * kStatusReg, &s14, 8);
    std::memcpy(image + 8 * kStatus30Reg, &s30, 8);
    const uint64_t s19 = m_units->transfer.register19();
    std::memcpy(image + 8 * kTransferStatusReg, &s19, 8);
    std::memcpy(out.data(), image + address, out.size());
}

// Works byte by byte, so a write that spans a read-only register still stores its other bytes.
// Register 3 is skipped while buildTimeIgnored holds and less than buildTimeIgnoredMs has passed
// since construction; 0 ms means it is always skipped.
void HighSpeedDesign::writeRegisters(uint8_t address, std::span<const uint8_t> in) {
    bool ignoreBuildTime = false;
    if (m_knobs->buildTimeIgnored) {
        const uint32_t ms = m_knobs->buildTimeIgnoredMs;
        ignoreBuildTime = ms == 0 || platform::clock().nowNs() - m_doneNs < uint64_t(ms) * 1'000'000ull;
    }
    for (size_t i = 0; i < in.size(); ++i) {
        const unsigned at = address + unsigned(i);
        const unsigned n = at / 8;
        if (readOnly(n) || (n == kBuildTimeReg && ignoreBuildTime))
            continue;
        m_registers[at] = in[i];
    }
}

void HighSpeedDesign::boardReset() {
    ++m_resets;
}

uint32_t HighSpeedDesign::registerRead(uint8_t address, std::span<uint8_t> out) {
    ProjectionQueue& queue = *m_knobs->queue;
    queue.advance(platform::clock().nowNs(), sequencerHeld(), m_units->programs);
    if (touches(address, out.size(), kTransferStatusReg)) {
        if (m_knobs->r19ReadFails)
            return platform::kErrorGenFailure;
        m_units->transfer.readRegister19(); // a read may complete a lagging container
    }
    readRegisters(address, out);
    // Only reads that touch register 14 use up ddcBusyReads. The busy flag is sampled before the
    // count drops, so ddcBusyReads = 3 makes three such reads show busy and the fourth clear.
    if (touches(address, out.size(), kStatusReg) && m_ddcReadsLeft > 0)
        --m_ddcReadsLeft;
    // status[0] is overlaid onto register 20 and status[1] onto register 21. Only the requested
    // bytes inside those two registers are replaced.
    if (touches(address, out.size(), kQueueStatusReg) || touches(address, out.size(), kQueueCounterReg)) {
        uint64_t status[2];
        if (!queue.readStatus(platform::clock().nowNs(), sequencerHeld(), m_units->programs, status[0],
                              status[1]))
            return platform::kErrorGenFailure;
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(status);
        for (size_t i = 0; i < out.size(); ++i) {
            const unsigned at = address + unsigned(i);
            if (at >= 8 * kQueueStatusReg && at < 8 * kQueueCounterReg + 8)
                out[i] = bytes[at - 8 * kQueueStatusReg];
        }
    }
    return 0;
}

uint32_t HighSpeedDesign::registerWrite(uint8_t address, std::span<const uint8_t> in) {
    // The queue runs up to now under the hold state it had until this write.
    m_knobs->queue->advance(platform::clock().nowNs(), sequencerHeld(), m_units->programs);
    const unsigned first = address / 8;
    const unsigned last = (address + unsigned(in.size()) - 1) / 8;
    // Only the entries from first through last are filled.
    uint64_t before[32];
    for (unsigned n = first; n <= last; ++n)
        before[n] = reg(n);
    // The value a register would hold after this write.
    auto after = [&](unsigned n) {
        uint8_t bytes[8];
        std::memcpy(bytes, m_registers + 8 * n, 8);
        for (size_t i = 0; i < in.size(); ++i)
            if ((address + i) / 8 == n)
                bytes[(address + i) % 8] = in[i];
        uint64_t v;
        std::memcpy(&v, bytes, 8);
        return v;
    };
    // Register 15 is a request to the read-back unit; one it cannot serve fails the write.
    if (first <= kReadBackReg && kReadBackReg <= last) {
        if (m_knobs->r15WriteFails > 0) {
            m_knobs->r15WriteFails--;
            return platform::kErrorGenFailure;
        }
        // after() gives the value register 15 would hold, because writeRegisters has not run yet.
        // A Fail outcome therefore returns with no register changed, and r15WriteFails fails that
        // many writes before this point is reached. The aliasing shared_ptr keeps m_units alive
        // for as long as pipe 1 holds the SDRAM view.
        auto outcome = m_units->readback.writeRegister15(after(kReadBackReg), m_units->sdram);
        if (outcome.action == ReadbackUnit::Action::Fail)
            return platform::kErrorGenFailure;
        if (outcome.action == ReadbackUnit::Action::Reset)
            m_board.clearPipe1Locked();
        else if (outcome.bytes > 0)
            m_board.pushPipe1SdramLocked(std::shared_ptr<const SdramModel>(m_units, &m_units->sdram),
                                         outcome.unit * kSdramUnitBytes, outcome.bytes);
    }
    writeRegisters(address, in);
    HighSpeedUnits& u = *m_units;
    for (unsigned n = first; n <= last; ++n) {
        const uint64_t now = reg(n);
        if (u.writes.size() >= HighSpeedUnits::kWriteHistoryLimit)
            u.writes.pop_front();
        // For a read-only register the log keeps the value the write attempted, because the
        // register itself keeps its old value. The oldest entry is dropped once kWriteHistoryLimit
        // is reached.
        u.writes.push_back({n, readOnly(n) ? after(n) : now});
        // The strobe is counted only on a 0-to-1 change of bit 34. A 1-to-0 change of bit 36 in
        // register 1 restarts the DDC busy read count. Every write that touches register 18
        // reaches the transfer unit, changed or not.
        if (n == kUnitControlReg && !(before[n] & (1ull << 34)) && (now & (1ull << 34)))
            ++u.unitStrobes;
        if (n == kUnitConfigReg && (before[n] & (1ull << 36)) && !(now & (1ull << 36)))
            m_ddcReadsLeft = m_knobs->ddcBusyReads;
        if (n == kTagControlReg)
            u.transfer.writeRegister18(now);
    }
    // Runs after the registers are stored, so the queue sees the new control value. A failure here
    // is reported with the registers already changed.
    if (first <= kQueueControlReg && kQueueControlReg <= last &&
        !m_knobs->queue->writeControl(reg(kQueueControlReg), platform::clock().nowNs(), sequencerHeld(),
                                      u.programs))
        return platform::kErrorGenFailure;
    return 0;
}

// Pipe 0 goes to the transfer unit. Pipe 2 goes to the program memories with a running request
// number, which rises on every pipe 2 write, refused ones included. Data on other pipes is
// accepted and dropped.
uint32_t HighSpeedDesign::pipeWrite(uint32_t pipe, std::span<const uint8_t> data) {
    if (pipe == 0)
        m_units->transfer.feed(data);
    else if (pipe == 2 && !m_units->programs.feed(data, m_units->pipe2Requests++))
        return status::kBulkDataRefused;
    return 0;
}

void HighSpeedDesign::controlByte(uint8_t value) {
    m_units->readback.controlByte(value);
}

// Installs a per-board factory that captures these knobs, so every later configuration of this
// board shares them and their units. The test keeps the returned pointer to adjust them.
std::shared_ptr<HighSpeedKnobs> useHighSpeedKnobs(Board& board) {
    auto knobs = std::make_shared<HighSpeedKnobs>();
    board.setDesignFactory(kHighSpeedDesignId,
                           [knobs](Board& b) { return std::make_unique<HighSpeedDesign>(b, knobs); });
    return knobs;
}

} // namespace ozm::sim
