// The units of the high-speed design that carry data: the SDRAM module, the pipe-0 transfer unit, the
// pipe-2 program memories and the register-15 read-back unit, with the register write history. They belong
// to the board (the SDRAM keeps its contents over a reconfiguration); the design resets the rest at DONE.
// Every member is used under the board's mutex: tests reach them through Board::locked.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>

#include <ozm/sim/async_runner.h>
#include <ozm/sim/program_memories.h>
#include <ozm/sim/readback_unit.h>
#include <ozm/sim/sdram_model.h>
#include <ozm/sim/transfer_unit.h>

namespace ozm::sim {

struct RegisterWrite {
    unsigned reg;
    uint64_t value; // after the write
};

struct HighSpeedUnits {
    SdramModel sdram;
    TransferUnit transfer{sdram};
    ProgramMemories programs;
    ReadbackUnit readback;
    // Test callbacks (transfer hook) run here, never inside a request.
    std::shared_ptr<AsyncRunner> runner = std::make_shared<AsyncRunner>();

    static constexpr size_t kWriteHistoryLimit = 65536;
    std::deque<RegisterWrite> writes; // every register a write touched, in order
    uint64_t unitStrobes = 0;         // 0 -> 1 edges of register 0 bit 34
    uint64_t pipe2Requests = 0;
    uint32_t configurations = 0; // DONE edges seen

    // The writes of one register, in order.
    std::vector<uint64_t> writesOf(unsigned reg) const {
        std::vector<uint64_t> v;
        for (const RegisterWrite& w : writes)
            if (w.reg == reg)
                v.push_back(w.value);
        return v;
    }
};

} // namespace ozm::sim
