/*
 * Implements the per-call device frame. Open looks the device up and takes its declared levels
 * through Take and TakeWaitStart, and each Take makes a level's unlocker once. The destructor
 * resets those unlockers, which leaves the levels and then the list lock. Leave and EnterList let
 * an export leave a level early, or enter the list lock after its levels.
 */
#include "device/export_frame.h"

#include "device/highspeed_device.h"

namespace ozm::v42 {

int32_t LockWait() {
    const CDllSettings* settings = LibraryFrame::Settings();
    // Without library settings this answers -1, so callers wait without limit.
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
    if (const uint32_t r = m_pList->Find(deviceId, true, m_pHeld))
        return LookupResult(r);
    m_nId = deviceId;
    // The level-0 unlocker is made right after the lookup, so every later failure in Open still
    // leaves level 0 when the call is destroyed.
    m_LevelUnlock[kLevelDevice].emplace(m_pHeld->GetLockRecord(kLevelDevice));
    m_pDevice = dynamic_cast<COzmDeviceHighspeedAPI*>(m_pHeld.get());
    if (!m_pDevice)
        return OZM_HS_INTERNAL_ERROR;
    if (locks.levels & LevelBit(kLevelWaitStart))
        if (const int32_t r = TakeWaitStart())
            return r;
    for (ELockLevel level : {kLevelQueue, kLevelUpload, kLevelReadBack})
        if ((locks.levels & LevelBit(level)) && !Take(level))
            return OZM_HS_DEVICE_NOT_AVAILABLE;
    return OZM_OK;
}

COzmSequenceExt* CDeviceCall::Sequence(int32_t sequenceId) const {
    auto it = m_pDevice->m_Sequences.find(sequenceId);
    return it == m_pDevice->m_Sequences.end() ? nullptr : it->second.get();
}

bool CDeviceCall::Take(ELockLevel level, int32_t wait) {
    // Only the first Take of a level makes its unlocker; later takes of the same level reuse it.
    if (!m_LevelUnlock[level])
        m_LevelUnlock[level].emplace(m_pDevice->GetLockRecord(level));
    return m_pDevice->Lock(wait == -2 ? LockWait() : wait, level);
}

void CDeviceCall::Leave(ELockLevel level) {
    CRecursiveLock lock = m_pDevice->GetLockRecord(level);
    if (lock.IsOwnedByCurrentThread())
        lock.Leave();
}

int32_t CDeviceCall::TakeWaitStart() {
    const int32_t wait = LockWait();
    for (;;) {
        if (Take(kLevelWaitStart, 0))
            return OZM_OK;
        // A setting of 0 means only trying, so the slow path below is never used.
        if (wait == 0)
            return OZM_HS_DEVICE_NOT_AVAILABLE;
        Leave(kLevelDevice);
        if (!Take(kLevelWaitStart, wait))
            return OZM_HS_DEVICE_NOT_AVAILABLE;
        // Level 4 is left again so that level 0 is retaken first, in the library's order; the loop
        // then tries level 4 once more under level 0.
        Leave(kLevelWaitStart);
        Take(kLevelDevice, -1);
        if (Removed())
            return LookupResult(OZM_ERR_INVALID_HANDLE);
    }
}

void CDeviceCall::EnterList() {
    m_pList->LockList();
    if (!m_ListUnlock)
        m_ListUnlock.emplace(m_pList->ListLock());
}

} // namespace ozm::v42
