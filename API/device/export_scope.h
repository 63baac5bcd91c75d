// The frame every device export of this library opens with: look the device id up in the device list,
// hold the device's lock level 0 for the rest of the call, and leave every lock it took on the way out.
#pragma once
#include <cstdint>
#include <optional>

#include "library_frame.h"
#include "ozm_dev_list.h"
#include "recursive_lock.h"
#include "result_codes.h"

namespace ozm::v42 {

class COzmDeviceHighspeedAPI;

class CDeviceExportScope {
public:
    CDeviceExportScope() = default;
    CDeviceExportScope(const CDeviceExportScope&) = delete;
    CDeviceExportScope& operator=(const CDeviceExportScope&) = delete;

    // Enters the list lock for the whole call (exports that must keep the list stable while they work).
    void HoldList();
    // Looks the id up and takes level 0 (COzmDevList::Find with device lock). Answers the public code of a
    // failed lookup, or OZM_OK with Device() set.
    int32_t Open(int32_t deviceId);
    COzmDeviceHighspeedAPI* Device() const { return m_pDevice; }

private:
    // Destroyed in reverse order: level 0 is left before the list lock.
    std::optional<COzmMutexAutoUnlock> m_ListUnlock;
    std::optional<COzmMutexAutoUnlock> m_Level0Unlock;
    COzmDeviceHighspeedAPI* m_pDevice = nullptr;
};

} // namespace ozm::v42
