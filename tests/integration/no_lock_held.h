// After an export has returned: another thread takes every level of the device at once, and the calling
// thread holds no device-list lock, so the export left every lock it took on its way out.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "device/highspeed_device.h"
#include "device/library_frame.h"

namespace devtest {

inline void ExpectNoLockHeld(ozm::v42::COzmDeviceHighspeedAPI* device) {
    ASSERT_NE(device, nullptr);
    std::thread other([device] {
        for (int32_t level = 0; level < 5; ++level) {
            EXPECT_TRUE(device->Lock(0, level)) << "level " << level;
            device->GetLockRecord(level).Leave();
        }
    });
    other.join();
    EXPECT_FALSE(ozm::v42::LibraryFrame::DeviceList()->ListLock().IsOwnedByCurrentThread());
}

} // namespace devtest
