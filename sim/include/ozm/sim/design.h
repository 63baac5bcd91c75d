// The seam between the FPGA configuration port and what the configured FPGA does.
// When a configuration completes, the board builds the design whose id the design record names;
// register requests and the data of pipes 0, 2 and 3 then go to that design.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace ozm::sim {

class Board;

inline constexpr uint32_t kHighSpeedDesignId = 1;
inline constexpr uint32_t kBasicDesignId = 2;

// A running FPGA design. Every call is made with the board's mutex held, so a design may use the
// board's *Locked accessors (pipe-1 source, identity facts) but must not call its public locking members.
class Design {
public:
    virtual ~Design() = default;
    virtual uint32_t id() const = 0;
    // Register space of 256 bytes; the board has already checked the range.
    virtual void readRegisters(uint8_t address, std::span<uint8_t> out) = 0;
    virtual void writeRegisters(uint8_t address, std::span<const uint8_t> in) = 0;
    // Bytes the board accepted on pipe 0, 2 or 3 (after they were appended to the pipe's sink).
    virtual void pipeData(uint32_t pipe, std::span<const uint8_t> data) { (void)pipe, (void)data; }
    // A pipe reset: drop any partial unit the design's decoder holds for that pipe.
    virtual void pipeReset(uint32_t pipe) { (void)pipe; }
    // A control byte from the host.
    virtual void controlByte(uint8_t value) { (void)value; }
    // A board reset pulse (pin 12 held low for at least 20 ms) that left the configuration in place.
    virtual void boardReset() {}
    // Requests with a verdict: a nonzero status fails the request (a design with side effects refuses
    // what the board would refuse). The defaults serve the plain calls above and always succeed.
    virtual uint32_t registerRead(uint8_t address, std::span<uint8_t> out) {
        readRegisters(address, out);
        return 0;
    }
    virtual uint32_t registerWrite(uint8_t address, std::span<const uint8_t> in) {
        writeRegisters(address, in);
        return 0;
    }
    virtual uint32_t pipeWrite(uint32_t pipe, std::span<const uint8_t> data) {
        pipeData(pipe, data);
        return 0;
    }
};

using DesignFactory = std::function<std::unique_ptr<Design>(Board& board)>;

// Plain 256-byte register storage, all zero when the design comes up. Serves every design id until a
// richer model is registered for it.
class PlainRegisterDesign : public Design {
public:
    explicit PlainRegisterDesign(uint32_t id) : m_id(id) {}
    uint32_t id() const override { return m_id; }
    void readRegisters(uint8_t address, std::span<uint8_t> out) override;
    void writeRegisters(uint8_t address, std::span<const uint8_t> in) override;

private:
    uint32_t m_id;
    uint8_t m_registers[256] = {};
};

// Process-wide table of design factories by id. Id 1 starts as the high-speed design's register file
// (highspeed_design.h), id 2 (basic) as plain register storage. A board may override the table for itself
// (Board::setDesignFactory).
void registerDesign(uint32_t designId, DesignFactory factory);
// The factory for an id; empty when the id is unknown.
DesignFactory findDesign(uint32_t designId);

} // namespace ozm::sim
