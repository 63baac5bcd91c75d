// The board's read-back unit behind register 15: it copies SDRAM into the pipe-1 FIFO.
//   bit 63 = 1: reset; the FIFO is emptied and the running total := bits 32-47
//   bit 63 = 0: request; d = (bits 32-47 - running total) mod 65536 units from unit address bits 0-25
//               are appended to the FIFO, linear and exactly as stored; running total := bits 32-47
// A request beyond the module fails the register write and changes nothing. The FIFO itself is the
// board's pipe-1 source, so the unit answers what to do with it instead of holding it.
//
// Every call is made under the board's mutex; the class itself is not thread-safe.
#pragma once
#include <cstdint>
#include <cstddef>
#include <optional>

#include <ozm/sim/sdram_model.h>

namespace ozm::sim {

class ReadbackUnit {
public:
    enum class Action { Reset, Append, Fail };
    // With Append: the FIFO receives `bytes` bytes of SDRAM from unit `unit` on (the caller copies them
    // straight into the FIFO, so a plane is not staged in a buffer of its own).
    struct Outcome {
        Action action = Action::Append;
        uint64_t unit = 0;
        size_t bytes = 0;
    };

    // One write of register 15; an Append lies inside `sdram`.
    Outcome writeRegister15(uint64_t value, const SdramModel& sdram);
    // Back to the state at DONE (total 0).
    void reset() { m_total = 0; }

    // Control bytes of the host: six 1s followed by 21 make one sync sequence.
    void controlByte(uint8_t value);
    uint32_t syncSequences() const { return m_syncs; }

    // Knob: the next `times` writes of register 15 fail.
    void failWrites(uint32_t times) { m_failWrites = times; }
    // Knob: the next request delivers only its first `bytes` bytes to the FIFO (a short read).
    void shortenNext(uint32_t bytes) { m_shortenNext = bytes; }

    uint16_t runningTotal() const { return m_total; }
    uint64_t unitsRequested() const { return m_unitsRequested; }

private:
    uint16_t m_total = 0;
    uint64_t m_unitsRequested = 0;
    uint32_t m_failWrites = 0;
    std::optional<uint32_t> m_shortenNext;
    uint32_t m_ones = 0;
    uint32_t m_syncs = 0;
};

} // namespace ozm::sim
