/*
 * Creates the settings lock and caches each board version's configuration stamp: the first lookup
 * loads it, and later lookups reuse that entry.
 */
#include "dll_settings.h"

namespace ozm::basic {

CDllSettings::CDllSettings() {
    m_lock.Create(kLockWait);
}

bool CDllSettings::GetConfigwareInfo(std::string_view module, uint32_t resourceId, uint16_t boardVersion,
                                     int64_t& stamp, OzmConfig::Decoder* decoder, uint32_t mode) {
    auto it = m_configs.find(boardVersion);
    if (it == m_configs.end()) {
        int64_t read = OzmConfig::kNoStamp;
        if (!OzmConfig::LoadConfigware(nullptr, module, resourceId, read, boardVersion, decoder, mode))
            read = OzmConfig::kNoStamp;
        // Failures are cached too, so a board version whose load failed once is never loaded
        // again.
        it = m_configs.emplace(boardVersion, read).first;
    }
    stamp = it->second;
    return stamp != OzmConfig::kNoStamp;
}

} // namespace ozm::basic
