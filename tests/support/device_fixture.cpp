/*
 * Helpers behind the device fixture: a gate that holds a hooked request until the test releases
 * it, setup that puts the hooked driver in front of the simulated one and attaches the library
 * frame, and builders for sequences on a device. Each sequence made here is owned by the fixture,
 * so it outlives the device entries that use it.
 */
#include "device_fixture.h"

namespace devtest {

void Gate::Hold() {
    std::unique_lock lock(m_mutex);
    m_arrived = true;
    m_cv.notify_all();
    // Release is never undone, so after it every later Hold passes at once.
    m_cv.wait(lock, [this] { return m_released; });
}

void Gate::WaitArrived() {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [this] { return m_arrived; });
}

void Gate::Release() {
    std::lock_guard lock(m_mutex);
    m_released = true;
    m_cv.notify_all();
}

DeviceTest::DeviceTest() {
    // The gate stands in front of the simulated driver; the base fixture restores the driver it found.
    pf::setDeviceDriver(gate);
    LibraryFrame::Attach();
}

DeviceTest::~DeviceTest() {
    LibraryFrame::Detach(false);
}

std::shared_ptr<sim::Board> DeviceTest::Plug(int index, uint32_t serial, uint8_t dmdCode) {
    auto board = PlugBoard(index, serial, dmdCode);
    m_knobs[index] = sim::useHighSpeedKnobs(*board);
    m_boards[index] = board;
    return board;
}

COzmDeviceHighspeedAPI* DeviceTest::Device(int32_t id) {
    COzmDevList* list = LibraryFrame::DeviceList();
    COzmDevList::DevicePtr device;
    if (list->Find(id, false, device) != 0)
        return nullptr;
    return static_cast<COzmDeviceHighspeedAPI*>(device.get());
}

int32_t DeviceTest::Alloc(uint32_t serial, int32_t initFlag) {
    int32_t id = 0;
    EXPECT_EQ(OzmDevAlloc(int32_t(serial), initFlag, &id), OZM_OK) << debug.joined();
    return id;
}

COzmSequenceExt* DeviceTest::MakeSequence(COzmDeviceHighspeedAPI& device, uint32_t bits, uint32_t pictures,
                                          uint32_t repeat, int32_t id) {
    COzmSequenceExt* seq = m_sequences.emplace_back(std::make_unique<COzmSequenceExt>(id)).get();
    const CDmdFormatDescriptor& f = device.GetFormat();
    seq->SetSizes(bits, pictures, f.SdramUnitsPerRow(), f.Rows() / f.Field(7));
    uint32_t start = 0;
    EXPECT_EQ(device.GetSdramManager().Alloc(seq->m_nTotalUnits, start), OZMINT_SUCCESS);
    seq->SetSdramBlock(start);
    CDmdScheduler* scheduler = device.GetGlobalScheduler();
    // The group index is the scheduler's first group, plus 8 for timing class 1, plus bits-1; the
    // checks below confirm the class and the bit count.
    CRtProgGroup& group = device.Group(uint32_t(scheduler->m_nFirstGroup) + 1 * 8 + bits - 1);
    EXPECT_EQ(group.m_nTimingClass, 1);
    EXPECT_EQ(group.m_nBitCount, int32_t(bits));
    seq->AttachGroup(&group);
    const uint32_t w = 33334;
    seq->SetTiming(0, 0, 0, w, 1);
    seq->SetIlluminateTime(w - group.m_nPlanePeriod / 200);
    EXPECT_TRUE(seq->SetRepeat(repeat));
    return seq;
}

uint64_t DeviceTest::EntryNs(const COzmSequence& seq) {
    const uint64_t picture = seq.m_words.Get(SeqFields::PictureTimePlusOne) - 1;
    // The picture time in us, taken once per step, is times 1000 for ns. A picture word of 33335
    // with a step count of 0 and a repeat word of 0 gives 33,334,000 ns.
    const uint64_t pass = (seq.m_words.Get(SeqFields::StepCount) + 1) * picture * 1000;
    return pass * (seq.m_words.Get(SeqFields::RepeatMinusOne) + 1);
}

} // namespace devtest
