// Named cross-process lock: a named mutex object. Whoever creates the object holds the lock; an open that
// finds it existing (this or another process) is refused. The object goes when its last handle closes, that
// is when the holder releases the lock or its process ends.
#include "ozm/platform/named_lock.h"

#include "ozm/platform/device.h"

#include <windows.h>

#include <string>

namespace ozm::platform {
namespace {

class MutexLock final : public NamedLock {
public:
    explicit MutexLock(HANDLE h) : m_handle(h) {}
    ~MutexLock() override { ::CloseHandle(m_handle); }

private:
    HANDLE m_handle;
};

} // namespace

std::filesystem::path namedLockPath(std::wstring_view) {
    return {};
}

std::unique_ptr<NamedLock> tryAcquireNamedLock(std::wstring_view name, uint32_t& error) {
    if (name.empty()) {
        error = kErrorInvalidParameter;
        return nullptr;
    }
    const std::wstring objectName(name);
    if (objectName.find(L'\0') != std::wstring::npos) {
        error = kErrorInvalidParameter;
        return nullptr;
    }
    HANDLE h = ::CreateMutexW(nullptr, FALSE, objectName.c_str());
    const DWORD created = ::GetLastError();
    if (!h) {
        error = static_cast<uint32_t>(created);
        return nullptr;
    }
    if (created == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(h);
        error = kErrorAlreadyExists;
        return nullptr;
    }
    error = kErrorSuccess;
    return std::make_unique<MutexLock>(h);
}

} // namespace ozm::platform
