/*
 * Checks the library frame's global lifecycle: Attach creates the settings and device list, and
 * Detach tears them down by deactivating, closing and deleting each device. Every test runs
 * attached and with a virtual clock installed, and stub devices write their calls into a shared
 * event log so the order of teardown steps can be compared. Detach(true), used at process exit,
 * leaves any device whose lock level is held, and keeps the list along with it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "device/library_frame.h"
#include "lock_holder.h"
#include "ozm/platform/clock.h"
#include "device/result_codes.h"
#include "stub_device.h"

namespace ozm::v42 {
namespace {

using testing::ElementsAre;

class LibraryFrameTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(LibraryFrame::Attach()); }
    void TearDown() override { LibraryFrame::Detach(false); }

    int32_t InsertStub(const std::string& name, int32_t levels = 1) {
        COzmDevList::Node node;
        EXPECT_TRUE(LibraryFrame::DeviceList()->Insert(
            std::make_unique<test::StubDevice>(m_pLog, name, 50000, levels), node));
        // Returns the id the list gave the new device, which Find accepts.
        return node->first;
    }

    ozm::platform::VirtualClock m_Clock;
    // Installs m_Clock for the test's lifetime; it is declared after m_Clock so that the clock
    // exists first.
    ozm::platform::ScopedClock m_ScopedClock{m_Clock};
    // Shared with each stub so that its events, including its own deletion, stay readable after
    // the list frees it.
    std::shared_ptr<test::EventLog> m_pLog = std::make_shared<test::EventLog>();
};

TEST_F(LibraryFrameTest, AttachMakesSettingsAndList) {
    ASSERT_TRUE(LibraryFrame::IsAttached());
    ASSERT_NE(LibraryFrame::Settings(), nullptr);
    EXPECT_EQ(LibraryFrame::Settings()->m_nLockWait, -1);
    COzmDevList* list = LibraryFrame::DeviceList();
    ASSERT_NE(list, nullptr);
    // A second attach keeps what is there.
    EXPECT_TRUE(LibraryFrame::Attach());
    EXPECT_EQ(LibraryFrame::DeviceList(), list);
}

TEST_F(LibraryFrameTest, DetachWhileTheProcessGoesOnFreesEveryDevice) {
    InsertStub("a");
    LibraryFrame::Detach(false);
    EXPECT_THAT(m_pLog->Events(), ElementsAre("a:Deactivate(1)", "a:Close", "a:delete"));
    EXPECT_FALSE(LibraryFrame::IsAttached());
    EXPECT_EQ(LibraryFrame::Settings(), nullptr);
    EXPECT_EQ(LibraryFrame::DeviceList(), nullptr);
}

TEST_F(LibraryFrameTest, DetachAtProcessExitNeverBlocksAndKeepsBusyDevices) {
    InsertStub("idle", 5);
    const int32_t busy = InsertStub("projecting", 5);
    COzmDevList::DevicePtr device;
    ASSERT_EQ(LibraryFrame::DeviceList()->Find(busy, false, device), OZMINT_SUCCESS);
    // Holding level 4 of this device keeps it busy through the detach.
    test::LockHolder waiting(device->GetLockRecord(4));

    LibraryFrame::Detach(true);
    EXPECT_THAT(m_pLog->Events(), ElementsAre("idle:Deactivate(1)", "idle:Close", "idle:delete"));
    // The list stays for threads that may still be inside the library.
    ASSERT_TRUE(LibraryFrame::IsAttached());
    EXPECT_EQ(LibraryFrame::DeviceList()->Count(), 1u);
    // Releasing the lock lets TearDown's Detach(false) free the remaining device.
    waiting.Release();
}

TEST_F(LibraryFrameTest, OwnVersionComesFromTheEmbeddedVersionImage) {
    LibraryVersion version;
    ASSERT_TRUE(LibraryFrame::Version(version));
    const std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                             std::to_string(version.build) + "." + std::to_string(version.revision);
    EXPECT_EQ(text, OZM_TEST_EXPECTED_VERSION);
}

} // namespace
} // namespace ozm::v42
