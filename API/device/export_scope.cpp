/*
 * Implements the export scope. HoldList enters the list lock at most once per scope, and Open
 * looks the id up and keeps level 0 until the scope ends.
 */
#include "export_scope.h"

#include "highspeed_device.h"
#include "ozmV42.h"

namespace ozm::v42 {

void CDeviceExportScope::HoldList() {
    COzmDevList* list = LibraryFrame::DeviceList();
    if (!list || m_ListUnlock)
        return;
    list->LockList();
    m_ListUnlock.emplace(list->ListLock());
}

int32_t CDeviceExportScope::Open(int32_t deviceId) {
    COzmDevList* list = LibraryFrame::DeviceList();
    if (!list)
        return OZM_HS_INTERNAL_ERROR;
    COzmDevList::Node node = list->End();
    if (const uint32_t r = list->Find(deviceId, true, node))
        return MapLookupResult(r);
    IOzmDevice* device = node->second.get();
    // The unlocker is made before the type check, so level 0 is left even when the cast fails.
    m_Level0Unlock.emplace(device->GetLockRecord(0));
    m_pDevice = dynamic_cast<COzmDeviceHighspeedAPI*>(device);
    return m_pDevice ? OZM_OK : OZM_HS_INTERNAL_ERROR;
}

} // namespace ozm::v42
