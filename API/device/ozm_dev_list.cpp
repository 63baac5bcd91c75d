#include "device/ozm_dev_list.h"

#include <vector>

#include "ozm/platform/clock.h"
#include "device/result_codes.h"

namespace ozm::v42 {

namespace {
// How long the process-exit teardown may try for locks, in total.
constexpr uint64_t kExitLockBudgetMs = 250;
constexpr uint32_t kExitLockPauseMs = 5;
constexpr int32_t kIdCount = 511;
} // namespace

int32_t COzmDevList::NextIdState(int32_t state) {
    // 9-bit shift register with inverted feedback from bits 4 and 8. 0x1FF would be a fixed point, so it
    // is mapped to 0; the step never produces it, and the state runs through 0..510 in one cycle.
    if (state == 0x1FF)
        return 0;
    const int32_t feedback = (((state >> 4) ^ (state >> 8)) & 1) ^ 1;
    return ((state & 0xFF) << 1) | feedback;
}

COzmDevList::COzmDevList() : m_ListLock(CRecursiveLock::Create()) {
    m_nIdState = NextIdState(static_cast<int32_t>(ozm::platform::time64() & 0x1FF));
}

COzmDevList::~COzmDevList() {
    FreeAll();
}

int32_t COzmDevList::NewDeviceId() {
    // Every state comes round within one cycle, so 511 steps find a free id whenever there is one.
    for (int32_t i = 0; i < kIdCount; ++i) {
        m_nIdState = NextIdState(m_nIdState);
        const int32_t id = m_nIdBase + m_nIdState + 1;
        if (m_DeviceMap.find(id) == m_DeviceMap.end())
            return id;
    }
    return 0;
}

uint32_t COzmDevList::Find(int32_t id, bool lockDevice, DevicePtr& device, int32_t wait) {
    device.reset();
    DevicePtr found;
    {
        COzmMutexScopeLock listLock(m_ListLock);
        auto it = m_DeviceMap.find(id);
        if (it == m_DeviceMap.end())
            return OZM_ERR_INVALID_HANDLE;
        found = it->second;
        // The first Lock makes the device's lock records, so it happens here, under the list lock.
        if (!lockDevice || found->Lock(0, 0)) {
            device = std::move(found);
            return OZMINT_SUCCESS;
        }
    }
    // Level 0 is held elsewhere, perhaps for long (a bring-up configuring the board, a halt waiting for a
    // transfer to end): wait with the list lock left, unless the caller only tries.
    if (wait == 0 || !found->Lock(wait, 0))
        return OZM_ERR_BUSY;
    if (found->IsRemoved()) {
        found->GetLockRecord(0).Leave();
        return OZM_ERR_INVALID_HANDLE;
    }
    device = std::move(found);
    return OZMINT_SUCCESS;
}

IOzmDevice* COzmDevList::FindBySerial(int32_t serial) {
    COzmMutexScopeLock listLock(m_ListLock);
    for (auto& [id, device] : m_DeviceMap) {
        IOzmConnection* connection = device->GetConnection();
        if (connection != nullptr && connection->GetSerialNumber() == serial)
            return device.get();
    }
    return nullptr;
}

bool COzmDevList::Insert(std::unique_ptr<IOzmDevice> device, Node& node) {
    COzmMutexScopeLock listLock(m_ListLock);
    const int32_t id = NewDeviceId();
    if (id == 0) {
        node = m_DeviceMap.end();
        return false;
    }
    node = m_DeviceMap.emplace(id, std::move(device)).first;
    return true;
}

uint32_t COzmDevList::Remove(Node& node) {
    COzmMutexScopeLock listLock(m_ListLock);
    if (node == m_DeviceMap.end())
        return OZMINT_SUCCESS;
    DevicePtr device = std::move(node->second);
    m_DeviceMap.erase(node);
    node = m_DeviceMap.end();
    device->MarkRemoved();
    device->Close();
    return OZMINT_SUCCESS;
}

uint32_t COzmDevList::Remove(int32_t id) {
    COzmMutexScopeLock listLock(m_ListLock);
    Node node = m_DeviceMap.find(id);
    return Remove(node);
}

void COzmDevList::FreeAll() {
    for (auto& [id, device] : m_DeviceMap) {
        device->MarkRemoved();
        device->Deactivate(1);
        device->Close();
        device.reset();
    }
    m_DeviceMap.clear();
}

bool COzmDevList::FreeAtProcessExit() {
    const uint64_t deadline = ozm::platform::tickCountMs() + kExitLockBudgetMs;
    // Tries `enter` until it succeeds or the budget is spent; the last try happens even past the deadline.
    auto tryWithinBudget = [deadline](auto&& enter) {
        for (;;) {
            if (enter())
                return true;
            if (ozm::platform::tickCountMs() >= deadline)
                return false;
            ozm::platform::sleepMs(kExitLockPauseMs);
        }
    };

    if (!tryWithinBudget([this] { return m_ListLock.TryEnter(); }))
        return false; // another thread is inside the list: leave everything as it is
    COzmMutexAutoUnlock listUnlock(m_ListLock);

    for (auto it = m_DeviceMap.begin(); it != m_DeviceMap.end();) {
        IOzmDevice* device = it->second.get();
        // A device is freed only when no other thread works on it, that is when every one of its levels can
        // be had: uploads and read-backs run under level 2 or 3 alone, projection waits under level 4.
        // The unlockers hold references, so the records outlive the device and are left after its deletion.
        std::vector<std::unique_ptr<COzmMutexAutoUnlock>> held;
        bool all = true;
        const int32_t levels = device->GetLockCount();
        for (int32_t level = 0; level < levels && all; ++level) {
            all = tryWithinBudget([device, level] { return device->Lock(0, level); });
            if (all)
                held.push_back(std::make_unique<COzmMutexAutoUnlock>(device->GetLockRecord(level)));
        }
        if (!all) {
            ++it; // still in use: left undeleted
            continue;
        }
        device->MarkRemoved();
        device->Deactivate(1);
        device->Close();
        it->second.reset();
        it = m_DeviceMap.erase(it);
        // Leave the levels in the reverse order of taking them.
        while (!held.empty())
            held.pop_back();
    }
    return m_DeviceMap.empty();
}

} // namespace ozm::v42
