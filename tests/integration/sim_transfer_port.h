// A transfer port for the filter tests: the host's tag counters as the realtime unit keeps them, in front of
// the simulator's transfer unit and SDRAM (the board's side of pipe 0 and registers 18 and 19).
#pragma once

#include "device/result_codes.h"
#include "device/sdram_transfer.h"
#include "formatter/sequence_filters.h"

#include <ozm/sim/sdram_model.h>
#include <ozm/sim/transfer_unit.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <set>

namespace ozm::v42::test {

using namespace formatter; // the upload filters and kernels under test

class SimTransferPort : public ISdramTransferPort {
public:
    SimTransferPort() : unit(sdram) {}

    uint32_t SendSdramTransfer(const void* buffer, uint32_t byteCount, uint32_t* tag) override {
        std::lock_guard lock(m_mutex);
        if (m_next == m_window) {
            ++queueFull;
            return OZM_ERR_QUEUE_FULL;
        }
        const uint64_t ordinal = ++sends;
        uint32_t r = 0;
        if (halted.load()) {
            r = OZM_ERR_HALTED;
        } else if (failSends.count(ordinal)) {
            r = sendFailure;
        } else {
            unit.feed(std::span<const uint8_t>(static_cast<const uint8_t*>(buffer), byteCount));
            bytesSent += byteCount;
        }
        *tag = m_next;
        m_next = NextTransferTag(m_next);
        if (afterSend)
            afterSend(ordinal);
        return r;
    }

    uint32_t ReadTransferStatus(formatter::CTransferWindow* status) override {
        std::lock_guard lock(m_mutex);
        ++statusReads;
        if (statusFailures > 0) {
            --statusFailures;
            return statusFailure;
        }
        const uint64_t value = unit.readRegister19();
        *status = formatter::CTransferWindow(value, m_next);
        const uint8_t c = static_cast<uint8_t>((value >> 7) & 0x3F);
        const uint8_t w = TransferTagNumber(m_window);
        const uint8_t g = TransferTagGeneration(m_window);
        m_window = c < w ? MakeTransferTag(static_cast<uint8_t>(g + 1), c)
                         : MakeTransferTag(g, std::min<uint8_t>(c, 49));
        return 0;
    }

    uint32_t ResetTransferTags() override {
        std::lock_guard lock(m_mutex);
        ++tagResets;
        unit.writeRegister18(1);
        unit.writeRegister18(0);
        const uint8_t g = static_cast<uint8_t>(TransferTagGeneration(m_next) + 1);
        m_next = MakeTransferTag(g, 0);
        m_window = MakeTransferTag(g, 49);
        return 0;
    }

    sim::SdramModel sdram{sim::kSdramUnits2GiB};
    sim::TransferUnit unit;

    // Knobs.
    std::atomic<bool> halted{false};
    std::set<uint64_t> failSends; // send ordinals (from 1) that fail without reaching the board
    uint32_t sendFailure = OZM_ERR_RECONNECTED;
    int statusFailures = 0; // the next n status reads fail
    uint32_t statusFailure = OZM_ERR_RECONNECTED;
    std::function<void(uint64_t)> afterSend;

    // Observation.
    uint64_t sends = 0;
    uint64_t queueFull = 0;
    uint64_t statusReads = 0;
    uint64_t tagResets = 0;
    uint64_t bytesSent = 0;

private:
    std::mutex m_mutex;
    uint8_t m_next = 0;
    uint8_t m_window = 49;
};

} // namespace ozm::v42::test
