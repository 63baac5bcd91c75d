// One board's life through the exported functions and the device, as an application and the projection
// exports would drive it: allocation of a 1080p board, two sequences queued, their run on the virtual clock,
// a switch, a halt from another thread, an LED, and the release with the board's deactivated registers.
#include "device_fixture.h"

#include <thread>

#include <ozm/sim/led_module.h>

namespace devtest {
namespace {

using EndToEnd = DeviceTest;

TEST_F(EndToEnd, OneBoardsLife) {
    // 1. Allocation.
    auto board = Plug(0, 50000, sim::dmd::k1080p);
    auto led = sim::LedModule::fit(*board, 0, 257);
    int32_t id = 0;
    ASSERT_EQ(OzmDevAlloc(0, 0, &id), OZM_OK);
    COzmDeviceHighspeedAPI* device = Device(id);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->GetFormat().Rows(), 1080u);
    EXPECT_EQ(Reg(0, 22), 0x31E4000201E067FFull);
    EXPECT_EQ(Reg(0, 12), 0x20ull);

    // 2. Two sequences as the allocation export makes them.
    COzmSequenceExt* s1 = MakeSequence(*device, 1, 10, 2, 1);
    COzmSequenceExt* s2 = MakeSequence(*device, 8, 10, 0, 2);
    EXPECT_EQ(EntryNs(*s1), 10ull * 33334 * 2 * 1000);

    // 3. Both queued.
    int32_t state = 0;
    {
        Level1 lock(*device);
        uint32_t slot = 0;
        ASSERT_EQ(device->EnqueueSequence(s1, &slot), 0u);
        EXPECT_EQ(slot, 1u);
        EXPECT_EQ(device->GetLastEntryId(), 33);
        ASSERT_EQ(device->EnqueueSequence(s2, &slot), 0u);
        EXPECT_EQ(slot, 2u);
        ASSERT_EQ(device->GetProjectionState(&state), 0u);
        EXPECT_EQ(state, 4);
    }

    // 4. S1 runs exactly its time, then S2.
    clock.advanceNs(EntryNs(*s1) - 1000);
    {
        Level1 lock(*device);
        ASSERT_EQ(device->GetProjectionState(&state), 0u);
        EXPECT_EQ(state, 4);
        EXPECT_EQ(device->GetReadIndex(), 1u);
        int32_t entry = -1;
        uint32_t a = 0, overflow = 0, b = 0, done = 1, code = 0;
        ASSERT_EQ(device->GetProgress(&entry, &a, &overflow, &b, &done, &code), 0u);
        EXPECT_EQ(a, 19u); // pictures shown: 2 passes of 10, the last one not yet complete
        EXPECT_EQ(b, 1u);
        EXPECT_EQ(done, 0u);
        EXPECT_EQ(code, 4u);
    }
    clock.advanceNs(2000);
    {
        Level1 lock(*device);
        ASSERT_EQ(device->GetProjectionState(&state), 0u);
        EXPECT_EQ(state, 3);
        EXPECT_EQ(device->GetReadIndex(), 2u);
        EXPECT_EQ(s1->m_nQueuedCount, 0u);
        EXPECT_EQ(s2->m_nQueuedCount, 1u);

        // 5. A mode-1 switch ends the endless S2 at once.
        ASSERT_EQ(device->SwitchEntry(1, int32_t(device->GetReadIndex())), 0u);
        ASSERT_EQ(device->SyncQueue(1), 0u);
        EXPECT_EQ(device->GetReadIndex(), device->GetWriteIndex());
        EXPECT_TRUE(device->Entry(device->GetReadIndex()).IsFinished());
        EXPECT_EQ((device->Register(20) >> 17) & 1, 1u);
        ASSERT_EQ(device->GetProjectionState(&state), 0u);
        EXPECT_EQ(state, 1);

        // 6. S2 again.
        uint32_t slot = 0;
        ASSERT_EQ(device->EnqueueSequence(s2, &slot), 0u);
        EXPECT_EQ(slot, 3u);
    }
    const uint32_t position = Queue(0).position();
    EXPECT_EQ(position, 3u);
    const uint8_t tag = device->GetNextTag();
    int32_t halted = -1;
    std::thread([&] { halted = OzmDevHalt(id); }).join();
    EXPECT_EQ(halted, OZM_OK);
    EXPECT_EQ(Queue(0).position(), position);
    EXPECT_FALSE(Queue(0).active());
    EXPECT_EQ(s2->m_nQueuedCount, 0u);
    EXPECT_EQ(TransferTagGeneration(device->GetNextTag()), uint8_t((TransferTagGeneration(tag) + 2) % 4));
    EXPECT_EQ(TransferTagNumber(device->GetNextTag()), 0u);
    {
        Level1 lock(*device);
        EXPECT_EQ(device->GetReadIndex(), position);
        EXPECT_EQ(device->GetWriteIndex(), position);
    }

    // 7. An LED driver on module 0, at half brightness.
    {
        auto driver = std::make_unique<CKbfLedDriver>(device->GetI2c());
        driver->SetI2cAddressPair((uint64_t{0x40} << 32) | 0x18);
        ASSERT_TRUE(driver->Setup(LedTypeFromPublicCode(257), 0));
        ASSERT_EQ(driver->SetBrightnessPercent(50), 0u);
        int32_t ledId = 0;
        ASSERT_TRUE(device->AllocLed(std::move(driver), &ledId));
        EXPECT_EQ(ledId, 1);
    }
    board->locked([&] { EXPECT_TRUE(led->outputOn()); });

    // 8. Release: the board's units deactivated, the LED off.
    const uint64_t strobes = Units(0).unitStrobes;
    ASSERT_EQ(OzmDevFree(id), OZM_OK);
    EXPECT_EQ((Reg(0, 0) >> 32) & 1, 0u);
    EXPECT_EQ(Units(0).unitStrobes, strobes + 1);
    EXPECT_EQ((Reg(0, 1) >> 36) & 3, 3u);
    const uint64_t r22 = Reg(0, 22);
    EXPECT_EQ(r22 & 0x7F, 0x7Fu);
    EXPECT_EQ((r22 >> 26) & 0xF, 0u);
    EXPECT_EQ((r22 >> 48) & 0x7F, 100u);
    EXPECT_EQ((r22 >> 55) & 0x7F, 99u);
    board->locked([&] {
        EXPECT_FALSE(led->outputOn());
        EXPECT_LE(led->maxAppliedCurrentA(), led->fittedMaxCurrentA());
        EXPECT_TRUE(Queue(0).faults().empty());
    });
    EXPECT_EQ(OzmDevHalt(id), OZM_HS_INVALID_DEVICE_ID);
}

} // namespace
} // namespace devtest
