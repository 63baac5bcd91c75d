// The one frame every export of this library passes through.
//
// An export declares what it needs (the device levels beyond level 0, whether levels are waited for or only
// tried) and the rows where its results depart from the common table; the frame then does the lookup, takes
// the levels in the library's order (device list, then levels 0, 4, 1, 2, 3), runs the export's body,
// leaves every lock on every way out, and turns an exception into a code:
// std::bad_alloc into the public code of OZM_ERR_OUT_OF_MEMORY, anything else into OZM_HS_INTERNAL_ERROR.
// No exception leaves an export.
//
// Caller memory: every pointer argument is read and every result written through the platform's guard
// (ReadCaller, WriteCaller, ProbeCallerMemory), after the lookup and the argument checks. A pointer the
// process cannot read or write then gives the export's code for it, with every lock left, instead of a fault.
// Bulk buffers (the pictures of an upload or read-back) are probed page by page before the transfer starts;
// the kernels then read and write them in place.
#pragma once
#include <cstdint>
#include <new>
#include <optional>

#include <ozm/platform/caller_memory.h>

#include "ozmV42.h"
#include "device/library_frame.h"
#include "device/ozm_dev_list.h"
#include "device/recursive_lock.h"
#include "device/result_codes.h"

namespace ozm::v42 {

using platform::CallerAccess;
using platform::ProbeCallerMemory;
using platform::ReadCaller;
using platform::ReadCallerMemory;
using platform::WriteCaller;
using platform::WriteCallerMemory;

class COzmDeviceHighspeedAPI;
class COzmSequenceExt;

// How long a device level is waited for: the library's setting (-1 waits without limit).
int32_t LockWait();

// Device lock levels, by what they guard.
enum ELockLevel : uint32_t {
    kLevelDevice = 0,    // the device's state and settings (taken by the lookup)
    kLevelQueue = 1,     // the projection queue and settings, the sequences' transfer flags
    kLevelUpload = 2,    // an upload
    kLevelReadBack = 3,  // a read-back
    kLevelWaitStart = 4, // default-mode starts, waits for the end of projection, free and reconnection
    kLockLevels = 5,
};

// What an export declares about its locks. No wait for a device level happens under the list lock: the
// lookup leaves it before it waits for level 0, and exports that work on the list itself (allocating,
// freeing, reconnecting) take it only for that work, after their levels. Under it only level 1 is taken,
// and never contended: by the sequence control unit's Close when COzmDevList::Remove closes a device, and
// by its error check at the end of a reconnection. OzmDevFree and the exit teardown hold level 1 already;
// a reconnection holds levels 0, 4, 2 and 3, which every other taker of level 1 holds one of (a lookup, a
// projection wait, an upload or read-back ending); a failed bring-up holds level 0 of a device that no
// other thread has got past.
struct ExportLocks {
    uint32_t levels = 0; // further levels taken before the body (bit n: level n), in the order 4, 1, 2, 3
};
inline constexpr uint32_t LevelBit(ELockLevel level) {
    return 1u << level;
}

// One call on one device: the looked-up device (held alive for the call, even when another thread removes
// it from the list meanwhile) and the locks the call holds. Its destructor leaves the levels in the reverse
// order of the library's order (3, 2, 1, 4, 0), then the list lock.
class CDeviceCall {
public:
    CDeviceCall() = default;
    ~CDeviceCall();
    CDeviceCall(const CDeviceCall&) = delete;
    CDeviceCall& operator=(const CDeviceCall&) = delete;

    // Looks the device up as `locks` declares and takes its levels. The public code of a failed lookup, or
    // OZM_HS_DEVICE_NOT_AVAILABLE when a declared level cannot be had; OZM_OK with Device() set.
    int32_t Open(int32_t deviceId, const ExportLocks& locks);

    COzmDeviceHighspeedAPI& Device() const { return *m_pDevice; }
    COzmDevList& List() const { return *m_pList; }
    int32_t Id() const { return m_nId; }
    // The sequence of an id on the device, or nullptr.
    COzmSequenceExt* Sequence(int32_t sequenceId) const;

    // Takes one more level: waits as the library's setting says (wait -2), or as `wait` says (0 only tries,
    // -1 waits without limit). The unlocker leaves it on every way out.
    bool Take(ELockLevel level, int32_t wait = -2);
    // Takes level 4 while the call holds level 0, without ever waiting for it under level 0: level 4 may
    // be held as long as a projection lasts (a wait), and a thread waiting for it under level 0 would stop
    // every lookup of the device. It is tried; when another thread holds it, level 0 is left, level 4
    // waited for and left again, and both are taken anew in their order. OZM_OK; the public code of an
    // unknown id when the device was removed meanwhile; OZM_HS_DEVICE_NOT_AVAILABLE when a level cannot
    // be had.
    int32_t TakeWaitStart();
    // True once the device has left the list (checked after a level was waited for without level 0).
    bool Removed() const { return m_pHeld->IsRemoved(); }
    // Leaves a level before the call ends; the unlocker then finds nothing more to leave.
    void Leave(ELockLevel level);
    // Enters the list lock for work on the list itself, after the levels (no level is waited for under it);
    // it is left when the call ends.
    void EnterList();

private:
    COzmDevList* m_pList = nullptr;
    COzmDevList::DevicePtr m_pHeld; // destroyed last: the unlockers below go first
    int32_t m_nId = 0;
    COzmDeviceHighspeedAPI* m_pDevice = nullptr;
    std::optional<COzmMutexAutoUnlock> m_ListUnlock;
    std::optional<COzmMutexAutoUnlock> m_LevelUnlock[kLockLevels];
};

// The catch-all of every export. `oom` is the export's public code of OZM_ERR_OUT_OF_MEMORY.
template <class Body> int32_t RunExport(int32_t oom, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return oom;
    } catch (...) {
        return OZM_HS_INTERNAL_ERROR;
    }
}

// An export on one device: lookup, declared locks, body(CDeviceCall&), catch-all. The export's own result
// rows decide the code of OZM_ERR_OUT_OF_MEMORY.
template <class Body>
int32_t DeviceExport(int32_t deviceId, const ExportLocks& locks, ResultRows own, Body&& body) noexcept {
    return RunExport(PublicResult(OZM_ERR_OUT_OF_MEMORY, own), [&]() -> int32_t {
        CDeviceCall call;
        if (const int32_t r = call.Open(deviceId, locks))
            return r;
        return body(call);
    });
}
template <class Body> int32_t DeviceExport(int32_t deviceId, const ExportLocks& locks, Body&& body) noexcept {
    return DeviceExport(deviceId, locks, ResultRows{}, std::forward<Body>(body));
}

} // namespace ozm::v42
