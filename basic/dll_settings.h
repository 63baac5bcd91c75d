// CDllSettings: the library's settings object: lock mode, settings lock, the library's own version and the
// cache of configuration time stamps per board version.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <string_view>

#include "config_loader.h"
#include "recursive_lock.h"

namespace ozm::basic {

class CDllSettings {
public:
    CDllSettings();
    virtual ~CDllSettings() = default;

    CRecursiveLock& SettingsLock() { return m_lock; }
    bool LockSettings() { return m_lock.Enter(m_lock.GetMode()); }
    void UnlockSettings() { m_lock.Release(); }
    // The mode is written under the settings lock and read by every lookup without it.
    int32_t GetLockMode() const { return m_nLockMode.load(std::memory_order_relaxed); }
    void SetLockMode(int32_t mode) {
        m_nLockMode.store(mode, std::memory_order_relaxed);
        m_lock.SetMode(mode);
    }

    uint16_t m_wVersion[4] = {};

    // The configuration time stamp of `boardVersion`: read from the image's header on the first call for
    // that version (the result kept, failures included), answered from the cache afterwards. The caller
    // holds the settings lock. False when there is no stamp.
    bool GetConfigwareInfo(std::string_view module, uint32_t resourceId, uint16_t boardVersion,
                           int64_t& stamp, OzmConfig::Decoder* decoder, uint32_t mode);
    size_t CachedEntries() const { return m_configs.size(); }

private:
    std::atomic<int32_t> m_nLockMode{kLockWait};
    CRecursiveLock m_lock;
    std::map<uint16_t, int64_t> m_configs;
};

} // namespace ozm::basic
