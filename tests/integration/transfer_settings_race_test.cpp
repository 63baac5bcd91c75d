// A transfer owns its sequence's settings: while an upload or read-back of a sequence runs, a second thread
// that changes the sequence's data format, bit number and timing is refused with OZM_HS_SEQUENCE_IN_USE,
// and the transfer moves exactly the data of the settings it started with.
//
// Deterministic: the second thread acts from inside the transfer's own board requests (a hook in front of
// the simulated driver runs it and waits for it), never on a timing guess. The suite name is kept free of
// other tests so that it can run under ThreadSanitizer alone.
#include "device_fixture.h"
#include "upload_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace ozm::v42::test {
namespace {

using devtest::DeviceTest;

constexpr int32_t kFormats[] = {0, 1, 2, 3, 101};
constexpr uint32_t kDepth = 2;
// The second thread's loop runs in this many of the transfer's requests.
constexpr int kChangingRequests = 4;

class TransferSettingsRace : public DeviceTest {
protected:
    void SetUp() override {
        Plug(0, 50000, static_cast<uint8_t>(kDmds[0].simCode)); // XGA: the smallest array
        dev = Alloc(50000);
        ASSERT_NE(dev, 0);
    }

    // From now on the next kChangingRequests board requests each run the changing loop on another thread
    // and wait for it.
    void ArmChanger(int32_t seq, int32_t format) {
        m_left = kChangingRequests;
        gate->setHook([this, seq, format](uint32_t, const uint8_t*, uint32_t) {
            if (m_left.fetch_sub(1) <= 0)
                return;
            std::thread changer([this, seq, format] { ChangeLoop(seq, format); });
            changer.join();
        });
    }
    void Disarm() { gate->setHook(nullptr); }

    // Every setting a transfer depends on, and the timing, changed in a loop.
    void ChangeLoop(int32_t seq, int32_t format) {
        std::vector<int32_t> codes;
        for (int32_t other : kFormats) {
            if (other == format)
                continue;
            codes.push_back(OzmSeqControl(dev, seq, OZM_SEQ_DATA_FORMAT, other));
            codes.push_back(OzmSeqControl(dev, seq, OZM_SEQ_BIT_NUMBER, 1));
            codes.push_back(OzmSeqTiming(dev, seq, 0, 50000, 0, 0, 0));
        }
        std::lock_guard lock(m_mutex);
        m_codes.insert(m_codes.end(), codes.begin(), codes.end());
    }

    std::vector<int32_t> TakeCodes() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_codes, {});
    }

    int32_t Inquire(int32_t seq, int32_t type) {
        int32_t v = -1;
        EXPECT_EQ(OzmSeqInquire(dev, seq, type, &v), OZM_OK);
        return v;
    }

    const CDmdFormatDescriptor& Format() { return Device(dev)->GetFormat(); }

    int32_t dev = 0;

private:
    std::atomic<int> m_left{0};
    std::mutex m_mutex;
    std::vector<int32_t> m_codes;
};

void ExpectAllRefused(const std::vector<int32_t>& codes) {
    ASSERT_FALSE(codes.empty()) << "the second thread never ran during the transfer";
    for (int32_t code : codes)
        EXPECT_EQ(code, OZM_HS_SEQUENCE_IN_USE);
}

TEST_F(TransferSettingsRace, SettingsChangesAreRefusedWhileUploadOrReadBackRuns) {
    for (int32_t format : kFormats) {
        SCOPED_TRACE(::testing::Message() << "format " << format);
        int32_t seq = 0;
        ASSERT_EQ(OzmSeqAlloc(dev, kDepth, 1, &seq), OZM_OK);
        ASSERT_EQ(OzmSeqControl(dev, seq, OZM_SEQ_DATA_FORMAT, format), OZM_OK);
        const int32_t timeBefore = Inquire(seq, OZM_SEQ_PICTURE_TIME);
        const int32_t bitsBefore = Inquire(seq, OZM_SEQ_BIT_NUMBER);
        // One picture of kDepth planes: one caller picture of a pixel format, or one per plane.
        const uint32_t pictures = IsPixelFormat(format) ? 1 : kDepth;
        const Bytes data = MakePictures(format, Format(), pictures, 7 + format);
        const Bytes expected = RoundTripped(format, kDepth, data);

        // Upload under changes: refused, and the board gets the data of the format the upload began with.
        ArmChanger(seq, format);
        ASSERT_EQ(OzmSeqPut(dev, seq, 0, 0, data.data()), OZM_OK);
        Disarm();
        ExpectAllRefused(TakeCodes());
        EXPECT_EQ(Inquire(seq, OZM_SEQ_DATA_FORMAT), format);
        Bytes back(data.size(), 0xA5);
        ASSERT_EQ(OzmSeqGet(dev, seq, 0, 0, back.data()), OZM_OK);
        EXPECT_TRUE(back == expected);

        // Read-back under changes: refused, and the caller's buffer gets exactly the pictures.
        ArmChanger(seq, format);
        Bytes again(data.size(), 0x5A);
        ASSERT_EQ(OzmSeqGet(dev, seq, 0, 0, again.data()), OZM_OK);
        Disarm();
        ExpectAllRefused(TakeCodes());
        EXPECT_TRUE(again == expected);
        EXPECT_EQ(Inquire(seq, OZM_SEQ_DATA_FORMAT), format);
        EXPECT_EQ(Inquire(seq, OZM_SEQ_PICTURE_TIME), timeBefore);
        EXPECT_EQ(Inquire(seq, OZM_SEQ_BIT_NUMBER), bitsBefore);

        // Once the transfers have ended the same changes are accepted again.
        EXPECT_EQ(OzmSeqControl(dev, seq, OZM_SEQ_BIT_NUMBER, 1), OZM_OK);
        EXPECT_EQ(OzmSeqTiming(dev, seq, 0, 50000, 0, 0, 0), OZM_OK);
        EXPECT_EQ(OzmSeqFree(dev, seq), OZM_OK);
    }
}

} // namespace
} // namespace ozm::v42::test
