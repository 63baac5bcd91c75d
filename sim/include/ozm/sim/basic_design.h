// The basic FPGA design (design id 2): a 32-bit register map, command words on pipe 2, picture rows on
// pipe 0, a row-address FIFO and a model of the DMD's memory and mirror planes.
//
// The model is per board and outlives each configuration: a new configuration zeroes the register file
// and the FIFO, the planes stay. Tests attach a model to a board to set its knobs and read its state;
// boards without an attached model get a fresh one when the design comes up.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <ozm/sim/design.h>

namespace ozm::sim {

class Board;

// One entry of the model's event log, on the shared clock.
struct BasicEvent {
    enum class Kind {
        RegisterWrite, // address, value (the 32-bit word at the address; 64-bit stamps as low word)
        Command,       // value = the command word as decoded
        Row,           // address = row
        Clear,         // address = block
        Reset,         // address = reset code
    };
    uint64_t timeNs = 0;
    Kind kind = Kind::Command;
    uint32_t address = 0;
    uint32_t value = 0;
};

struct BasicDesignKnobs {
    uint32_t busyReads = 3;  // status bit 20 clears on this status read after the last arming (0: stuck)
    bool flushOnStop = true; // entering the stopped state drops the FIFO and a partial row
    bool stampNeverEchoes = false; // register 24 always reads 0 ("design does not start")
    uint32_t statusField = 0;      // status bits 12-14
    bool status21 = false, status22 = false, status31 = false;
};

class BasicDesignModel {
public:
    // `dmdCode`: the mirror array the board has (status bits 8-11): 0 1080p, 1-3 XGA, 5 WUXGA, 7 WXGA,
    // 15 none; other codes have no array either.
    explicit BasicDesignModel(uint8_t dmdCode);

    // --- Knobs -----------------------------------------------------------------------------------------
    void setKnobs(const BasicDesignKnobs& knobs);
    BasicDesignKnobs knobs() const;
    void setDmdCode(uint8_t code); // also rebuilds (clears) the planes

    // --- Observation -----------------------------------------------------------------------------------
    uint8_t dmdCode() const;
    uint32_t width() const;
    uint32_t height() const;
    uint32_t blocks() const;
    uint32_t rowsPerBlock() const;
    // W x H bytes of 0 or 255 (empty without an array).
    std::vector<uint8_t> memoryPlane() const;
    std::vector<uint8_t> mirrorPlane() const;
    void setMemoryPlane(const std::vector<uint8_t>& plane);
    void setMirrorPlane(const std::vector<uint8_t>& plane);
    std::vector<BasicEvent> events() const;
    void clearEvents();
    std::vector<std::string> faults() const;
    void clearFaults();
    uint32_t registerWord(uint8_t address) const; // as stored (status: as the host would read it, no count)
    size_t fifoDepth() const;
    uint64_t discardedRowBytes() const; // pipe-0 bytes dropped while stopped
    uint64_t discardedWords() const;    // pipe-2 words dropped while stopped
    uint64_t zeroWords() const;         // no-op words decoded

    // --- Design side (called by the design with the board's mutex held) -------------------------------
    void designUp(uint32_t designId);
    void readRegisters(uint8_t address, uint8_t* out, size_t size);
    void writeRegisters(uint8_t address, const uint8_t* in, size_t size);
    void pipeData(uint32_t pipe, const uint8_t* data, size_t size);
    void pipeReset(uint32_t pipe);

private:
    enum class CommandState { Any, ExpectZero1, ExpectZero2, ExpectSecond };
    uint32_t statusLocked() const;
    uint32_t word(uint8_t address) const;
    void controlWritten(uint32_t before, uint32_t after);
    void command(uint32_t word);
    void rowCompleted();
    void resetBlocks(uint32_t code);
    void fault(std::string text);
    void event(BasicEvent::Kind kind, uint32_t address, uint32_t value = 0);
    void buildGeometry();
    bool stopped() const;

    mutable std::mutex m_mutex;
    BasicDesignKnobs m_knobs;
    uint8_t m_dmdCode;
    uint32_t m_width = 0, m_height = 0, m_blocks = 0, m_rowsPerBlock = 0;
    std::vector<uint8_t> m_memory, m_mirror;
    uint8_t m_regs[256] = {};
    uint32_t m_designId = 0;
    bool m_status18 = false;
    bool m_busy = false;
    uint32_t m_statusReadsSinceArm = 0;
    std::vector<uint32_t> m_fifo; // row addresses waiting for their rows
    size_t m_fifoHead = 0;
    std::vector<uint8_t> m_row; // the partial row of pipe 0
    uint8_t m_partialWord[4] = {};
    uint32_t m_partialWordFill = 0;
    CommandState m_state = CommandState::Any;
    uint32_t m_pendingReset = 0;
    uint64_t m_discardedRowBytes = 0, m_discardedWords = 0, m_zeroWords = 0;
    std::vector<BasicEvent> m_events;
    std::vector<std::string> m_faults;
};

// Makes the board present the basic design through `model` (a fresh model for the board's DMD when none
// is given) every time the design comes up. Returns the model.
std::shared_ptr<BasicDesignModel> attachBasicDesign(Board& board,
                                                    std::shared_ptr<BasicDesignModel> model = nullptr);

} // namespace ozm::sim
