// Every export of the library under a fault: each board request throws (a failing driver, an exhausted
// allocation inside the request), or every allocation of the calling thread fails. The export answers one
// of the library's public codes, leaves no lock held (another thread takes every level at once, and the
// next call succeeds), and ASan sees no leak.
#include "device_fixture.h"
#include "failing_allocation.h"

#include <functional>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace devtest {
namespace {

// Any answer outside this set fails the membership check, so an export that lets an exception or a
// private value through is caught.
const std::set<int32_t> kPublicCodes = {
    OZM_OK,
    OZM_HS_NOT_FOUND,
    OZM_HS_DEVICE_ACTIVE,
    OZM_HS_INVALID_DEVICE_ID,
    OZM_HS_DEVICE_NOT_AVAILABLE,
    OZM_HS_INVALID_PARAMETER,
    OZM_HS_NOT_POSSIBLE,
    OZM_HS_NO_ROOM,
    OZM_HS_SEQUENCE_IN_USE,
    OZM_HS_TRANSFER_ABORTED,
    OZM_HS_INIT_FAILED,
    OZM_HS_COMMUNICATION_FAILED,
    OZM_HS_DEVICE_REMOVED,
    OZM_HS_OTHER_BOARD,
    OZM_HS_UPDATE_REQUIRED,
    OZM_HS_SEQUENCER_HELD,
    OZM_HS_INTERNAL_ERROR,
};

// Two boards are plugged so that the OzmDevAlloc row has a free board (serial 50001) while 50000
// stays allocated; the sequence and the buffer give the sequence and picture exports valid
// arguments.
class ExportFaults : public DeviceTest {
protected:
    void SetUp() override {
        Plug(0, 50000, sim::dmd::kXga);
        Plug(1, 50001, sim::dmd::kXga);
        dev = Alloc(50000);
        ASSERT_EQ(OzmSeqAlloc(dev, 1, 2, &seq), OZM_OK);
        const CDmdFormatDescriptor& f = Device(dev)->GetFormat();
        // Two pictures at one byte a pixel, sized from the allocated board's format.
        pictures.assign(uint64_t{f.Rows()} * f.Columns() * 2, 0x80);
    }

    // Every level of the device can be had at once by another thread.
    void ExpectNoLockHeld() {
        // Each level is taken and left again on a thread that never held it, so a level still held
        // after the export makes Lock fail there.
        COzmDeviceHighspeedAPI* d = Device(dev);
        ASSERT_NE(d, nullptr);
        std::thread other([d] {
            for (int32_t level = 0; level < 5; ++level) {
                EXPECT_TRUE(d->Lock(0, level)) << "level " << level;
                d->GetLockRecord(level).Leave();
            }
        });
        other.join();
        // The list lock is checked on the test thread itself.
        EXPECT_FALSE(LibraryFrame::DeviceList()->ListLock().IsOwnedByCurrentThread());
    }

    int32_t dev = 0;
    int32_t seq = 0;
    std::vector<uint8_t> pictures;
};

// Indexed by the fault kind of the loop, for the trace only.
const char* const kKinds[] = {"request throws", "request runs out of memory", "allocations fail"};

// The hook ignores the request's arguments and throws for every request through the gate; with
// std::bad_alloc it stands for memory running out inside a request.
template <class E> void ThrowOnEveryRequest(ozm::simtest::HookedDriver& gate) {
    gate.setHook([](uint32_t, const uint8_t*, uint32_t) { throw E(); });
}
struct RequestFailed : std::runtime_error {
    RequestFailed() : std::runtime_error("request failed") {}
};

TEST_F(ExportFaults, EveryExportAnswersACodeAndLeavesNoLockHeld) {
    // Out-parameters and buffers shared by every row; the 64-byte record serves all the
    // record-based controls and inquiries.
    int32_t value = 0, led = 0, newDev = 0, newSeq = 0;
    uint8_t record[64] = {};
    struct {
        int32_t first, count;
        uint16_t values[2];
    } bplut{0, 2, {1, 2}};
    uint64_t pair = 0;
    uint8_t bytes[4] = {};
    struct Export {
        const char* name;
        std::function<int32_t()> call;
    };
    // The frees come last: once one succeeds, the device or sequence is gone and the loop
    // allocates a new one before the next round.
    const Export exports[] = {
        {"OzmDevAlloc", [&] { return OzmDevAlloc(50001, 0, &newDev); }},
        {"OzmDevHalt", [&] { return OzmDevHalt(dev); }},
        {"OzmDevControl", [&] { return OzmDevControl(dev, OZM_DEV_POWER_PERCENT, 50); }},
        {"OzmDevInquire", [&] { return OzmDevInquire(dev, OZM_DEV_RUN_STATE, &value); }},
        {"OzmDevControlEx", [&] { return OzmDevControlEx(dev, OZM_DEV_USER_EEPROM, record); }},
        {"OzmDevInquireEx", [&] { return OzmDevInquireEx(dev, OZM_DEV_USER_EEPROM, record); }},
        {"OzmSeqAlloc", [&] { return OzmSeqAlloc(dev, 1, 1, &newSeq); }},
        {"OzmSeqControl", [&] { return OzmSeqControl(dev, seq, OZM_SEQ_REPEAT, 2); }},
        {"OzmSeqTiming", [&] { return OzmSeqTiming(dev, seq, 0, 50000, 0, 0, 0); }},
        {"OzmSeqInquire", [&] { return OzmSeqInquire(dev, seq, OZM_SEQ_PICTURE_TIME, &value); }},
        {"OzmSeqPut", [&] { return OzmSeqPut(dev, seq, 0, 0, pictures.data()); }},
        {"OzmSeqGet", [&] { return OzmSeqGet(dev, seq, 0, 0, pictures.data()); }},
        {"OzmProjStart", [&] { return OzmProjStart(dev, seq); }},
        {"OzmProjStartCont", [&] { return OzmProjStartCont(dev, seq); }},
        {"OzmProjHalt", [&] { return OzmProjHalt(dev); }},
        {"OzmProjWait", [&] { return OzmProjWait(dev); }},
        {"OzmProjControl", [&] { return OzmProjControl(dev, OZM_PROJ_QUEUE_MODE, 0); }},
        {"OzmProjInquire", [&] { return OzmProjInquire(dev, OZM_PROJ_STATE, &value); }},
        {"OzmProjControlEx", [&] { return OzmProjControlEx(dev, OZM_PROJ_BPLUT_RANGE, &bplut); }},
        {"OzmProjInquireEx", [&] { return OzmProjInquireEx(dev, OZM_PROJ_PROGRESS_INFO, record); }},
        {"OzmLedAlloc", [&] { return OzmLedAlloc(dev, 257, nullptr, &led); }},
        {"OzmLedFree", [&] { return OzmLedFree(dev, led); }},
        {"OzmLedControl", [&] { return OzmLedControl(dev, led, 0, 0); }},
        {"OzmLedInquire", [&] { return OzmLedInquire(dev, led, 0, &value); }},
        {"OzmLedControlEx", [&] { return OzmLedControlEx(dev, led, 0, record); }},
        {"OzmLedInquireEx", [&] { return OzmLedInquireEx(dev, led, OZM_LED_I2C_ADDRESSES, &pair); }},
        {"OzmI2CWrite", [&] { return OzmI2CWrite(dev, 0x50, 0, 1, 0, 4, bytes); }},
        {"OzmI2CRead", [&] { return OzmI2CRead(dev, 0x50, 1, 0, 4, bytes); }},
        {"OzmSeqFree", [&] { return OzmSeqFree(dev, seq); }},
        {"OzmDevFree", [&] { return OzmDevFree(dev); }},
    };
    // Keeps the table in step with the thirty exports the test is meant to cover.
    ASSERT_EQ(std::size(exports), 30u);
    for (const Export& e : exports) {
        for (int kind = 0; kind < 3; ++kind) {
            SCOPED_TRACE(::testing::Message() << e.name << " " << kKinds[kind]);
            int32_t code = 0;
            // Kinds 0 and 1 fail only the board requests; kind 2 fails every allocation of this
            // thread, and only inside the call, since the guard ends with its block.
            if (kind == 0) {
                ThrowOnEveryRequest<RequestFailed>(*gate);
                code = e.call();
            } else if (kind == 1) {
                ThrowOnEveryRequest<std::bad_alloc>(*gate);
                code = e.call();
            } else {
                FailingAllocations failing;
                code = e.call();
            }
            // Removed before the checks so that the checks' own requests reach the board.
            gate->setHook(nullptr);
            EXPECT_TRUE(kPublicCodes.count(code)) << code;
            // The frees need no board request and no memory: once one has succeeded, the next round gets
            // a new device or sequence.
            if (!Device(dev)) {
                ASSERT_EQ(code, OZM_OK);
                dev = Alloc(50000);
            }
            ExpectNoLockHeld();
            // The device still answers.
            int32_t serial = 0;
            EXPECT_EQ(OzmDevInquire(dev, OZM_DEV_SERIAL_NUMBER, &serial), OZM_OK);
            // A sequence freed by OzmSeqFree, or lost with a freed device, is refused here and
            // replaced by one of the same shape.
            if (OzmSeqInquire(dev, seq, OZM_SEQ_PICTURE_TIME, &value) == OZM_HS_INVALID_PARAMETER) {
                ASSERT_EQ(OzmSeqAlloc(dev, 1, 2, &seq), OZM_OK);
            }
        }
    }
}

} // namespace
} // namespace devtest
