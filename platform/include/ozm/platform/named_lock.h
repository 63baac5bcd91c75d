// A named lock shared between processes, taken without waiting and released when its holder ends
// (or releases it).
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

namespace ozm::platform {

class NamedLock {
public:
    virtual ~NamedLock() = default; // releases the lock
};

// Tries to take the lock named `name`. On success returns the held lock; when another holder
// (this or another process) has it, returns nullptr with `error` = kErrorAlreadyExists;
// other failures give nullptr with the system's error.
std::unique_ptr<NamedLock> tryAcquireNamedLock(std::wstring_view name, uint32_t& error);

// The file that stands for the lock `name` (empty when the runtime folder is unusable). Every character
// outside [A-Za-z0-9._-] is escaped, so the file always lies directly in the runtime folder.
std::filesystem::path namedLockPath(std::wstring_view name);

} // namespace ozm::platform
