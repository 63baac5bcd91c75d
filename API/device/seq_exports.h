// Sequence helpers of the device that the sequence and projection exports share.
#pragma once
#include <cstdint>

#include <memory>

#include "../ozmV42.h"
#include "device/highspeed_device.h"
#include "library_frame.h"

namespace ozm::v42 {

// The program group for n bits of timing class c over area v (-1 or the whole array: the global scheduler;
// else the area scheduler when it covers exactly that band); nullptr when there is none.
CRtProgGroup* FindProgramGroup(COzmDeviceHighspeedAPI& d, uint32_t n, uint32_t c, int32_t v);
// A new descriptor under the next free sequence id, entered in the device's map; nullptr without memory.
COzmSequenceExt* AllocSequence(COzmDeviceHighspeedAPI& d);
// Returns the sequence's SDRAM (when it holds any) and removes it from the map.
void FreeSequence(COzmDeviceHighspeedAPI& d, int32_t id);

// The device of an id with level 0 held for the scope of the object.
class DeviceScope {
public:
    explicit DeviceScope(int32_t deviceId) {
        COzmDevList* list = LibraryFrame::DeviceList();
        if (!list) {
            m_nResult = OZM_HS_INTERNAL_ERROR;
            return;
        }
        COzmDevList::Node node = list->End();
        const uint32_t r = list->Find(deviceId, true, node);
        if (r == OZM_ERR_INVALID_HANDLE)
            m_nResult = OZM_HS_INVALID_DEVICE_ID;
        else if (r == OZM_ERR_BUSY)
            m_nResult = OZM_HS_DEVICE_NOT_AVAILABLE;
        else if (r != 0)
            m_nResult = OZM_HS_INTERNAL_ERROR;
        else {
            m_pDevice = static_cast<COzmDeviceHighspeedAPI*>(node->second.get());
            m_Level0 = std::make_unique<COzmMutexAutoUnlock>(m_pDevice->GetLockRecord(0));
        }
    }
    int32_t Result() const { return m_nResult; }
    // Leaves level 0 before the scope ends (a wait that lets other calls use the device meanwhile).
    void LeaveLevel0() { m_Level0.reset(); }
    COzmDeviceHighspeedAPI& Device() { return *m_pDevice; }
    COzmSequenceExt* Sequence(int32_t id) {
        auto it = m_pDevice->m_Sequences.find(id);
        return it == m_pDevice->m_Sequences.end() ? nullptr : it->second.get();
    }

private:
    int32_t m_nResult = OZM_OK;
    COzmDeviceHighspeedAPI* m_pDevice = nullptr;
    std::unique_ptr<COzmMutexAutoUnlock> m_Level0;
};

} // namespace ozm::v42
