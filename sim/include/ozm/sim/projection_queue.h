// The projection-queue engine of the high-speed design: register 12 (queue control, written by the host),
// registers 20 and 21 (queue status, read as one 16-byte read at address 160) and the 32 entries in queue
// memory (program groups 0x600 + 8i .. + 7). It runs on the shared clock: every register access first
// brings it up to the current time, so a host that sleeps on a virtual clock sees entries end exactly when
// their words say.
//
// Register 12 write v, in this order:
//   1. restart: v bit 6 differs from the restart acknowledge -> the current entry is aborted (the position
//      stays), the acknowledge takes v bit 6 within the write;
//   2. latch: end pointer E = v bits 0-4, continue = v bit 5; a switch is pending while v bit 7 differs
//      from the switch acknowledge; its target (v bits 23-27 when bit 10 is set, else the position, or the
//      position + 1 while the active entry is ending) and mode (bit 9) are read when it takes hold;
//   3. an engine step.
// Engine step: held (register 1 bit 36) -> nothing moves and the entry timer stops. A pending switch whose
// target is the active entry takes hold: acknowledge := v bit 7, ending := 1; mode 1 ends the entry at
// once, mode 0 at the end of the current pass. An entry lasts (step count + 1) pictures x (picture time
// field - 1) us (at least 1 us) per pass x (repeat field + 1) passes; a repeat field of all ones is
// endless. When no entry is active, continue is set and the position differs from E, the position moves
// on (mod 32) and that entry starts. Done = no entry active and position = E.
//
// Register 20: bits 0-4 position, 7 active, 8 restart ack, 9 switch ack, 10 ending, 13-16 state code
// (4 running, 5 waiting for a trigger, 6 held, 0 otherwise), 17 done, 20-39 pictures shown in this entry,
// 40 its sticky overflow. Register 21: bits 0-25 passes finished in this entry.
//
// Checks (logged in faults(), failing the request under the strict knob): a started entry's group and,
// when the queue runs out of entries, the idle group (register 12 bits 16-22) must have entry words that
// are jumps to written (nonzero) words of the program memories.
//
// Every call is made under the board's mutex.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "decoders/queue_entry_decoder.h"

namespace ozm::sim {

class ProgramMemories;

// Knobs of the engine; they outlive reconfigurations.
struct ProjectionQueueKnobs {
    std::atomic<uint32_t> restartAckDelayReads{0}; // the restart acknowledge comes after N reads of reg 20
    std::atomic<uint32_t> autoAdvanceUsPerRead{0}; // each read of reg 20 moves the engine on by X us
    std::atomic<bool> switchModesSwapped{false};   // mode 0 ends at once, mode 1 at the end of the pass
    std::atomic<bool> finishAtOnce{false};         // every entry ends as soon as it starts
    std::atomic<bool> doneNeverSet{false};         // board fault: reg 20 bit 17 stays 0
    std::atomic<bool> autoTrigger{true};           // triggered entries run as internal ones
    std::atomic<uint32_t> stateCodeBurst{0};       // the next N reads show state codes 2, 3, 11 in turn
    std::atomic<bool> strict{false};               // a program-memory fault fails the request
    std::atomic<int32_t> positionJump{-1};         // the next read moves the position to this entry
};

class ProjectionQueue {
public:
    ProjectionQueue();

    // Back to the state at DONE: position 0, nothing active, acknowledges 0, register 12 zero.
    void reset(uint64_t nowNs);

    // Register 12 written with `value`. False when a strict check failed during the step.
    bool writeControl(uint64_t value, uint64_t nowNs, bool held, const ProgramMemories& memories);
    // Registers 20 and 21 as a read at `nowNs` returns them (this counts as a status read for the knobs).
    // False when a strict check failed.
    bool readStatus(uint64_t nowNs, bool held, const ProgramMemories& memories, uint64_t& r20, uint64_t& r21);
    // The status without counting a read or moving the clock-driven engine (for tests).
    uint64_t peekStatus20() const;
    uint64_t peekStatus21() const;
    // An input trigger edge for entries that wait for one.
    void trigger(uint64_t nowNs, bool held, const ProgramMemories& memories);
    // Brings the engine up to `nowNs`.
    void advance(uint64_t nowNs, bool held, const ProgramMemories& memories);

    ProjectionQueueKnobs& knobs() { return m_knobs; }
    uint64_t control() const { return m_control; }
    uint32_t position() const { return m_position; }
    bool active() const { return m_active; }
    // The entries that started, in order (entry index, decoded fields, engine time).
    struct Started {
        uint32_t entry;
        QueueEntryFields fields;
        uint64_t startNs;
    };
    const std::vector<Started>& started() const { return m_started; }
    void clearStarted() { m_started.clear(); }
    // Program-memory faults seen (texts); strict turns them into failed requests.
    const std::vector<std::string>& faults() const { return m_faults; }

private:
    void run(uint64_t dt, const ProgramMemories& memories);
    void checkSwitch();
    void startEntry(const ProgramMemories& memories);
    void endEntry();
    void updateCounters();
    bool waitingForTrigger() const;
    void checkJumps(uint32_t group, const ProgramMemories& memories, const char* what);
    uint64_t entryEndNs() const; // elapsed time at which the active entry ends; ~0 = never
    uint64_t pictureNs() const;
    uint64_t passNs() const;
    uint64_t status20() const;

    ProjectionQueueKnobs m_knobs;
    uint64_t m_control = 0;
    uint64_t m_lastNs = 0;   // engine time of the last step
    uint64_t m_offsetNs = 0; // how far the engine runs ahead of the shared clock (auto-advance knob)
    uint32_t m_position = 0;
    bool m_active = false;
    bool m_ending = false;
    bool m_restartAck = false;
    bool m_switchAck = false;
    bool m_restartPending = false;
    uint32_t m_restartReadsLeft = 0;
    uint64_t m_switchEndNs = ~0ull; // elapsed time at which a mode-0 switch ends the entry
    QueueEntryFields m_entry{};
    bool m_endless = false;
    bool m_triggered = false;
    uint64_t m_elapsedNs = 0;
    uint64_t m_triggers = 0;
    uint64_t m_counterA = 0;
    bool m_counterAOverflow = false;
    uint64_t m_counterB = 0;
    bool m_held = false;
    uint32_t m_burstIndex = 0;
    std::vector<Started> m_started;
    std::vector<std::string> m_faults;
};

} // namespace ozm::sim
