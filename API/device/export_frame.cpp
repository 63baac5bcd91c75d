#include "device/export_frame.h"

#include "device/highspeed_device.h"

namespace ozm::v42 {

int32_t LockWait() {
    const CDllSettings* settings = LibraryFrame::Settings();
    return settings ? settings->m_nLockWait : -1;
}

CDeviceCall::~CDeviceCall() {
    for (ELockLevel level : {kLevelReadBack, kLevelUpload, kLevelQueue, kLevelWaitStart, kLevelDevice})
        m_LevelUnlock[level].reset();
    m_ListUnlock.reset();
}

int32_t CDeviceCall::Open(int32_t deviceId, const ExportLocks& locks) {
    m_pList = LibraryFrame::DeviceList();
    if (!m_pList)
        return OZM_HS_INTERNAL_ERROR;
    if (locks.holdList) {
        m_pList->LockList();
        m_ListUnlock.emplace(m_pList->ListLock());
    }
    m_Node = m_pList->End();
    if (const uint32_t r = m_pList->Find(deviceId, locks.lookupLocks, m_Node))
        return LookupResult(r);
    IOzmDevice* device = m_Node->second.get();
    if (locks.lookupLocks)
        m_LevelUnlock[kLevelDevice].emplace(device->GetLockRecord(kLevelDevice));
    m_pDevice = dynamic_cast<COzmDeviceHighspeedAPI*>(device);
    if (!m_pDevice)
        return OZM_HS_INTERNAL_ERROR;
    for (ELockLevel level : {kLevelWaitStart, kLevelQueue, kLevelUpload, kLevelReadBack})
        if ((locks.levels & LevelBit(level)) && !Take(level))
            return OZM_HS_DEVICE_NOT_AVAILABLE;
    return OZM_OK;
}

COzmSequenceExt* CDeviceCall::Sequence(int32_t sequenceId) const {
    auto it = m_pDevice->m_Sequences.find(sequenceId);
    return it == m_pDevice->m_Sequences.end() ? nullptr : it->second.get();
}

bool CDeviceCall::Take(ELockLevel level, int32_t wait) {
    if (!m_LevelUnlock[level])
        m_LevelUnlock[level].emplace(m_pDevice->GetLockRecord(level));
    return m_pDevice->Lock(wait == -2 ? LockWait() : wait, level);
}

void CDeviceCall::Leave(ELockLevel level) {
    CRecursiveLock lock = m_pDevice->GetLockRecord(level);
    if (lock.IsOwnedByCurrentThread())
        lock.Leave();
}

void CDeviceCall::LeaveList() {
    CRecursiveLock lock = m_pList->ListLock();
    if (lock.IsOwnedByCurrentThread())
        lock.Leave();
}

} // namespace ozm::v42
