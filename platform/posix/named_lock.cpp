// Named cross-process lock: flock on a file in the user's runtime folder. The lock goes with the open
// file description, so it is released when the holder closes it or its process ends, and a second
// acquire inside the same process (a new description) is refused just like one from another process.
#include "ozm/platform/named_lock.h"

#include "ozm/platform/debug.h"
#include "ozm/platform/device.h"
#include "runtime_folder.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace ozm::platform {
namespace {

class FlockLock final : public NamedLock {
public:
    explicit FlockLock(int fd) : m_fd(fd), m_owner(::getpid()) {}
    ~FlockLock() override {
        // A forked child shares the lock's file description: only the process that took the lock
        // unlocks it; a child merely drops its copy.
        if (::getpid() == m_owner)
            ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
    }

private:
    int m_fd;
    pid_t m_owner;
};

uint32_t errorFromErrno(int e) {
    switch (e) {
    case EACCES:
    case EPERM:
    case EROFS:
        return kErrorAccessDenied;
    case ENOENT:
    case ENOTDIR:
        return kErrorFileNotFound;
    case ENOMEM:
        return kErrorNotEnoughMemory;
    default:
        return kErrorGenFailure;
    }
}

// UTF-8 bytes outside [A-Za-z0-9._-] become %XX, so the result is one plain file name (no '/' and
// never "." or "..", as it carries a prefix) and different names never share a file.
std::string lockFileName(std::wstring_view name) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    for (unsigned char c : narrowFromWide(name)) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
            c == '_' || c == '-') {
            escaped += static_cast<char>(c);
        } else {
            escaped += '%';
            escaped += kHex[c >> 4];
            escaped += kHex[c & 15];
        }
    }
    // Keep within the file system's name limit: a long name keeps its start and gains a hash of the whole.
    constexpr size_t kMaxEscaped = 180;
    if (escaped.size() > kMaxEscaped) {
        uint64_t h = 14695981039346656037ull; // FNV-1a
        for (unsigned char c : escaped)
            h = (h ^ c) * 1099511628211ull;
        char tail[20];
        std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(h));
        escaped = escaped.substr(0, kMaxEscaped) + tail;
    }
    return "ozm-lock-" + escaped + ".lock";
}

} // namespace

std::filesystem::path namedLockPath(std::wstring_view name) {
    auto folder = detail::runtimeFolder();
    if (folder.empty())
        return {};
    return folder / lockFileName(name);
}

std::unique_ptr<NamedLock> tryAcquireNamedLock(std::wstring_view name, uint32_t& error) {
    if (name.empty()) {
        error = kErrorInvalidParameter;
        return nullptr;
    }
    const auto path = namedLockPath(name);
    if (path.empty()) {
        error = kErrorAccessDenied;
        return nullptr;
    }
    const int fd = detail::openNoFollow(path, O_RDWR | O_CREAT);
    if (fd < 0) {
        error = errorFromErrno(errno);
        return nullptr;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        ::close(fd);
        error = e == EWOULDBLOCK ? kErrorAlreadyExists : errorFromErrno(e);
        return nullptr;
    }
    try {
        auto lock = std::make_unique<FlockLock>(fd);
        error = kErrorSuccess;
        return lock;
    } catch (...) {
        ::close(fd); // a leaked descriptor would hold the lock until the process ends
        throw;
    }
}

} // namespace ozm::platform
