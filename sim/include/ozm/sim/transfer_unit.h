// The board's SDRAM transfer unit: cuts the pipe-0 byte stream into transfer containers, decodes each one
// and writes its lines into the SDRAM, numbers the containers with implicit tags and reports completions
// in register 19. Register 18 bit 0 (1, then 0) is the tag reset.
//
// Containers are numbered 0, 1, ..., 49, 0, ... from the last tag reset; the number is not in the header.
// Completion is first in, first out. On completing number n with error flag e: last := n and
// H := ((H << 1) | e) mod 2^50, so bit 14 + d of register 19 belongs to the container d places before
// the last one. After a tag reset (and at DONE) register 19 reads last = 49, H = 0, bit 6 = 0.
//
// Error model: a wrong group 0 loses the framing, so the container is refused (register 19 bit 6 and bits
// 0-5 its number) and every later pipe-0 byte is dropped until the tag reset. Any other fault (groups 1
// and 2, the blocks, the size, an address outside the module) completes the container with its error
// bit and writes nothing. A container is written only when it decoded cleanly as a whole.
//
// Every call is made under the board's mutex; the class itself is not thread-safe.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <span>

#include "decoders/transfer_container_decoder.h"
#include <ozm/sim/async_runner.h>
#include <ozm/sim/sdram_model.h>

namespace ozm::sim {

inline constexpr uint32_t kTagCount = 50;
inline constexpr uint64_t kErrorHistoryMask = (1ull << 50) - 1;

// Knobs of the transfer unit. Ordinals count containers from 1 since the last tag reset (or DONE);
// 0 switches a knob off.
struct TransferKnobs {
    uint32_t lag = 0;           // keep up to this many containers pending (at most 48); 0 = complete at once
    uint64_t lagIntervalNs = 0; // with a lag: also complete the oldest once per interval of the shared clock
    uint64_t neverComplete = 0; // this container stays pending, and with it every later one
    std::set<uint64_t> errorOn; // these containers complete with their error bit
    uint64_t refuseFrom = 0;    // this container and all later ones are refused (register 19 bit 6)
    bool countOnly = false;     // check headers and framing but decode no payload (benchmarks)
    bool strictControlBits = false; // LZRW1: the missing items of a block's last group must be marked 1
};

// One container as the unit saw it.
struct ContainerRecord {
    uint64_t ordinal = 0; // since the last tag reset, from 1
    uint8_t number = 0;   // implicit tag 0-49
    ContainerStatus status = ContainerStatus::Ok;
    bool refused = false;
    bool error = false;   // completes (or completed) with its error bit
    bool written = false; // its lines reached the SDRAM
    ContainerHeader header;
};

class TransferUnit {
public:
    explicit TransferUnit(SdramModel& sdram);

    void setKnobs(const TransferKnobs& knobs);
    const TransferKnobs& knobs() const { return m_knobs; }
    // Calls `hook` with the ordinal once the container of that ordinal has completed, on the runner's
    // thread, never inside the request. Ordinal 0 or an empty hook removes it.
    void setCompletionHook(uint64_t ordinal, std::function<void(uint64_t)> hook,
                           std::shared_ptr<AsyncRunner> runner);

    // Bytes of pipe 0 in arrival order, across any request boundaries. A pipe reset does not reach here.
    void feed(std::span<const uint8_t> bytes);
    // A write of register 18: a 1 -> 0 edge of bit 0 resets the tags.
    void writeRegister18(uint64_t value);
    // Register 19 as a read returns it; in lag mode a read completes the oldest pending container first.
    uint64_t readRegister19();
    // Register 19 without the side effects of a read.
    uint64_t register19() const;
    // Next number 0, last completed 49, history 0, refusal cleared, pending completions and a partial
    // container dropped.
    void tagReset();

    // Observation.
    uint8_t lastCompleted() const { return m_last; }
    uint64_t errorHistory() const { return m_history; }
    bool refused() const { return m_refused; }
    size_t pendingCompletions() const { return m_pending.size(); }
    uint64_t ordinal() const { return m_ordinal; } // containers seen since the last tag reset
    uint64_t completedCount() const { return m_completedTotal; }
    size_t partialBytes() const { return m_parser.pendingBytes(); }
    // The newest containers seen (at most kRecordLimit).
    static constexpr size_t kRecordLimit = 4096;
    const std::deque<ContainerRecord>& records() const { return m_records; }
    void clearRecords() { m_records.clear(); }

private:
    struct Pending {
        uint64_t ordinal;
        uint8_t number;
        bool error;
    };
    void onContainer(ContainerStreamParser::Container&& c);
    bool linesInside(const ContainerHeader& h) const;
    void writeLines(const ContainerHeader& h, const std::vector<uint8_t>& data);
    void completeOldest();
    void settleLag();
    void record(const ContainerRecord& r);

    SdramModel& m_sdram;
    TransferKnobs m_knobs;
    ContainerStreamParser m_parser;
    uint8_t m_next = 0;
    uint8_t m_last = kTagCount - 1;
    uint64_t m_history = 0;
    bool m_refused = false;
    uint8_t m_refusedNumber = 0;
    uint64_t m_ordinal = 0;
    uint64_t m_completedTotal = 0;
    bool m_r18Bit0 = false;
    uint64_t m_lagTickNs = 0;
    std::deque<Pending> m_pending;
    std::deque<ContainerRecord> m_records;
    uint64_t m_hookOrdinal = 0;
    std::function<void(uint64_t)> m_hook;
    std::shared_ptr<AsyncRunner> m_runner;
};

} // namespace ozm::sim
