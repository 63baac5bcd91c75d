// The high-speed device class: register-22 divider field, LED ids and addresses, the sequencer hold, the
// user EEPROM's layout warning, and the ids of queue entries.
#include "device_fixture.h"

#include <climits>

#include <ozm/sim/led_module.h>

namespace devtest {
namespace {

// The field reads as 128 × (m+1) × 8^e, with e in its low three bits and m in the upper five, and
// encoding rounds up to the next such value. For 2000, e is 0 and m+1 is 16 (ceil of 2000/128),
// giving 15<<3 = 0x78. For 4097, e=0 allows at most 4096, so e is 1 and m+1 is 5 (ceil of
// 4097/1024), giving 0x21. Both 0 and one past 128 × 32 × 8^7 are refused.
TEST(EncodeDividerField, Table) {
    struct Case {
        int64_t a;
        bool ok;
        uint64_t field;
    };
    for (const Case c : {Case{0, false, 0}, Case{1, true, 0x00}, Case{2000, true, 0x78},
                         Case{4096, true, 0xF8}, Case{4097, true, 0x21}, Case{INT32_MAX, true, 0x3F},
                         Case{int64_t{128} * 32 * (1 << 21) + 1, false, 0}}) {
        uint64_t word = 0xFFFFFFFFFFFFFFFFull;
        EXPECT_EQ(EncodeDividerField(word, c.a), c.ok) << c.a;
        // A success replaces only the eight bits from bit 18 of an all-ones word, and a refusal
        // leaves the word as it was.
        const uint64_t expected = c.ok ? (~(0xFFull << 18)) | (c.field << 18) : 0xFFFFFFFFFFFFFFFFull;
        EXPECT_EQ(word, expected) << c.a;
    }
}

class DeviceClassTest : public DeviceTest {
protected:
    // Each test gets a board with an XGA DMD at index 0, serial 50000, and a device allocated for
    // it.
    void SetUp() override {
        board = Plug(0, 50000, sim::dmd::kXga);
        id = Alloc(50000);
        device = Device(id);
        ASSERT_NE(device, nullptr);
    }
    std::shared_ptr<sim::Board> board;
    int32_t id = 0;
    COzmDeviceHighspeedAPI* device = nullptr;
};

TEST_F(DeviceClassTest, LedAddresses) {
    ASSERT_TRUE(device->GetTempSensor().IsInitialized());
    for (int32_t a : {0x0F, 0xF0, 256, 0xA0, 0xA1, 0xA3, 0xA4, 0x32, 0x33, -1})
        EXPECT_FALSE(device->CheckLedAddress(a)) << a;
    for (int32_t a : {0x10, 0x18, 0x40, 0xEF})
        EXPECT_TRUE(device->CheckLedAddress(a)) << a;
    device->GetTempSensor() = CBoardTempSensor(nullptr);
    EXPECT_TRUE(device->CheckLedAddress(0x33));
    // The addresses of a set-up driver.
    sim::LedModule::fit(*board, 0, 257);
    auto driver = std::make_unique<CKbfLedDriver>(device->GetI2c());
    driver->SetI2cAddressPair((uint64_t{0x40} << 32) | 0x18);
    ASSERT_TRUE(driver->Setup(LedTypeFromPublicCode(257), 0));
    int32_t led = 0;
    ASSERT_TRUE(device->AllocLed(std::move(driver), &led));
    // The driver set up with the pair 0x18 and 0x40 now blocks 0x40 and also 0x19, although 0x18
    // alone was accepted before.
    EXPECT_FALSE(device->CheckLedAddress(0x19));
    EXPECT_FALSE(device->CheckLedAddress(0x40));
}

TEST_F(DeviceClassTest, LedIds) {
    auto make = [this] { return std::make_unique<CKbfLedDriver>(device->GetI2c()); };
    int32_t led = 0;
    ASSERT_TRUE(device->AllocLed(make(), &led));
    EXPECT_EQ(led, 1);
    // Ids run from 1 to 255. The 256th request fails and sets the id to -1, and after the frees
    // the lowest free id is handed out.
    for (int32_t i = 2; i <= 255; ++i)
        ASSERT_TRUE(device->AllocLed(make(), &led));
    EXPECT_EQ(led, 255);
    EXPECT_FALSE(device->AllocLed(make(), &led));
    EXPECT_EQ(led, -1);
    for (int32_t i = 2; i <= 254; ++i)
        device->FreeLed(i);
    device->FreeLed(77); // unknown: ignored
    ASSERT_TRUE(device->AllocLed(make(), &led));
    EXPECT_EQ(led, 2); // 1 and 255 in use
}

TEST_F(DeviceClassTest, SequencerHold) {
    auto* seq = MakeSequence(*device, 1, 10, 1);
    Level1 lock(*device);
    ASSERT_EQ(device->HoldSequencer(true), 0u);
    EXPECT_FALSE(device->IsSequencerRunning());
    // Bits 36 and 37 of register word 1 read 3 while the sequencer is held and 0 once it is
    // released.
    EXPECT_EQ((Reg(0, 1) >> 36) & 3, 3u);
    uint32_t slot = 0;
    EXPECT_EQ(device->EnqueueSequence(seq, &slot), uint32_t(OZM_ERR_SEQUENCER_HELD));
    // A board that stays held.
    Knobs(0).stuckHeld = true;
    EXPECT_EQ(device->HoldSequencer(false), uint32_t(OZM_ERR_SEQUENCER_HELD));
    EXPECT_FALSE(device->IsSequencerRunning());
    Knobs(0).stuckHeld = false;
    ASSERT_EQ(device->HoldSequencer(false), 0u);
    EXPECT_TRUE(device->IsSequencerRunning());
    EXPECT_EQ((Reg(0, 1) >> 36) & 3, 0u);
    EXPECT_EQ(device->EnqueueSequence(seq, &slot), 0u);
    // The queue engine does not move while the sequencer is held.
    ASSERT_EQ(device->HoldSequencer(true), 0u);
    const auto started = Queue(0).started().size();
    // Three entry times pass, yet the entry stays ACTIVE and the queue starts nothing new while
    // held.
    clock.advanceNs(EntryNs(*seq) * 3);
    ASSERT_EQ(device->SyncQueue(1), 0u);
    EXPECT_EQ(device->Entry(slot).m_nState, COzmLoop::ACTIVE);
    EXPECT_EQ((device->Register(20) >> 13) & 0xF, 6u);
    EXPECT_EQ(Queue(0).started().size(), started);
}

TEST_F(DeviceClassTest, EntryIds) {
    auto* seq = MakeSequence(*device, 1, 10, 1);
    Level1 lock(*device);
    ASSERT_EQ(device->SetQueueStop(1), 0u);
    // After a clear (as the replacing queue mode starts), the first entry goes to slot 1 with base 64.
    ASSERT_EQ(device->ClearQueue(), 0u);
    uint32_t slot = 0;
    ASSERT_EQ(device->EnqueueSequence(seq, &slot), 0u);
    EXPECT_EQ(slot, 1u);
    EXPECT_EQ(device->GetLastEntryId(), 65);
    EXPECT_EQ(device->Extension(1).m_nSequenceId, 1);
    EXPECT_EQ(device->Extension(1).m_nStepCount, 10u);
    EXPECT_EQ(device->Extension(1).m_nPictureTime, 33334u);
    for (uint32_t i = 2; i < 32; ++i)
        ASSERT_EQ(device->EnqueueSequence(seq, &slot), 0u);
    EXPECT_EQ(device->GetLastEntryId(), 64 + 31);
}

TEST_F(DeviceClassTest, EntryIdBaseSkipsIdsInUse) {
    auto* seq = MakeSequence(*device, 1, 10, 1);
    Level1 lock(*device);
    ASSERT_EQ(device->SetQueueStop(1), 0u);
    // Slots 1-31 take ids 33-63; slot 0 then needs a new base: 64 is blocked by an entry still holding 70.
    uint32_t slot = 0;
    for (uint32_t i = 1; i < 32; ++i)
        ASSERT_EQ(device->EnqueueSequence(seq, &slot), 0u);
    EXPECT_EQ(device->GetLastEntryId(), 63);
    device->Extension(5).m_nEntryId = 70;
    uint32_t free = 0;
    ASSERT_EQ(device->GetQueueFree(&free), 0u);
    // Every slot is in use here, so the board has to pass an entry before slot 0 can be taken
    // again.
    ASSERT_EQ(free, 0u);
    // Make room: the board has passed entries up to 1.
    ASSERT_EQ(device->SetQueueStop(0), 0u);
    clock.advanceNs(EntryNs(*seq) + 1000);
    ASSERT_EQ(device->SetQueueStop(1), 0u);
    ASSERT_EQ(device->EnqueueSequence(seq, &slot), 0u);
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(device->GetEntryIdBase(), 96);
    EXPECT_EQ(device->GetLastEntryId(), 96);
}

TEST_F(DeviceClassTest, TemperatureAndEepromSetUp) {
    EXPECT_TRUE(device->GetUserEeprom().IsValid());
    EXPECT_EQ(Logged("OZM Warning: Could not initialize User EEPROM Access"), 0u);
}

using EepromLayoutTest = DeviceTest;

TEST_F(EepromLayoutTest, UnusableLayoutOnlyWarns) {
    auto board = Plug(0, 50000);
    // All-0xFF layout bytes at EEPROM offset 15 still let the device be allocated. Only one
    // warning is logged, and the user EEPROM is left invalid.
    const uint8_t bad[3] = {0xFF, 0xFF, 0xFF};
    board->setEeprom(15, bad);
    const int32_t id = Alloc(50000);
    EXPECT_EQ(Logged("OZM Warning: Could not initialize User EEPROM Access"), 1u);
    EXPECT_FALSE(Device(id)->GetUserEeprom().IsValid());
}

} // namespace
} // namespace devtest
