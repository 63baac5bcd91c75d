// Caller memory through the kernel: process_vm_readv/writev on the own process copy like memcpy but answer
// EFAULT where a page cannot be read or written, so no signal handler of the process is involved.
#include "../common/backend.h"
#include "ozm/platform/caller_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

#ifndef MADV_WIPEONFORK
#define MADV_WIPEONFORK 18 // Linux 4.14; older C library headers lack the name
#endif

namespace ozm::platform {
namespace {

// Probes per system call; IOV_MAX is at least 1024 on Linux.
constexpr size_t kIovecsPerCall = 512;
// The kernel pins every page it probes (about a microsecond each): ranges of more pages than this are
// checked against the process's mappings instead, whose cost does not grow with the range; only their parts
// in mappings whose listed pages may still fault (files above all) are probed.
constexpr size_t kProbedPagesAtMost = 64;

size_t PageSize() noexcept {
    static const size_t size = [] {
        const long s = sysconf(_SC_PAGESIZE);
        return s > 0 ? size_t(s) : size_t(4096);
    }();
    return size;
}

// Where the kernel has no process_vm_* (or a sandbox refuses it), the memory is touched directly: the
// fault then stays what it was without the guard.
bool Unsupported(int error) noexcept {
    return error == ENOSYS || error == EPERM;
}

// The own process id, for the kernel copies: a stale one would make the kernel copy into another process.
// It is kept in a page of its own that the kernel hands zeroed to every child that does not share this
// process's memory (MADV_WIPEONFORK), however the child was made: fork(), _Fork(), the clone system call,
// or inside a fork handler. A zero is answered by getpid() and stored, so a copy makes one system call in
// every process after its first. Where the kernel refuses the advice (before Linux 4.14) or no page is to
// be had, there is no such page and getpid() is asked on every copy.
std::atomic<pid_t>* WipedPidSlot() noexcept {
    static std::atomic<pid_t>* const slot = []() -> std::atomic<pid_t>* {
        void* page = mmap(nullptr, PageSize(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED)
            return nullptr;
        if (madvise(page, PageSize(), MADV_WIPEONFORK) != 0) {
            munmap(page, PageSize());
            return nullptr;
        }
        return new (page) std::atomic<pid_t>(0);
    }();
    return slot;
}

pid_t OwnPid() noexcept {
    std::atomic<pid_t>* slot = WipedPidSlot();
    if (slot == nullptr)
        return getpid();
    pid_t pid = slot->load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = getpid();
        slot->store(pid, std::memory_order_relaxed);
    }
    return pid;
}

// One copy between two own-process ranges; `local` is ours, `remote` the caller's.
bool Transfer(void* local, const void* remote, size_t size, bool write) noexcept {
    iovec l{local, size};
    iovec r{const_cast<void*>(remote), size};
    for (;;) {
        const ssize_t n = write ? process_vm_writev(OwnPid(), &l, 1, &r, 1, 0)
                                : process_vm_readv(OwnPid(), &l, 1, &r, 1, 0);
        if (n >= 0) {
            if (size_t(n) == l.iov_len)
                return true;
            if (n == 0)
                return false;
            // A partial copy stops at the first page that faults: go on from there to be sure.
            l.iov_base = static_cast<char*>(l.iov_base) + n;
            l.iov_len -= size_t(n);
            r.iov_base = static_cast<char*>(r.iov_base) + n;
            r.iov_len -= size_t(n);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (Unsupported(errno)) {
            if (write)
                std::memcpy(r.iov_base, l.iov_base, l.iov_len);
            else
                std::memcpy(l.iov_base, r.iov_base, l.iov_len);
            return true;
        }
        return false;
    }
}

// Whether one byte of every page of [begin, last] can be read (and written back): many pages per system call.
bool ProbePages(uintptr_t begin, uintptr_t last, CallerAccess access) noexcept {
    const size_t page = PageSize();
    uint8_t bytes[kIovecsPerCall];
    iovec local[kIovecsPerCall];
    iovec remote[kIovecsPerCall];
    uintptr_t at = begin;
    bool done = false;
    while (!done) {
        size_t count = 0;
        while (count < kIovecsPerCall && !done) {
            local[count] = {&bytes[count], 1};
            remote[count] = {reinterpret_cast<void*>(at), 1};
            ++count;
            const uintptr_t next = (at & ~uintptr_t(page - 1)) + page;
            if (next == 0 || next > last)
                done = true;
            else
                at = next;
        }
        ssize_t n;
        do
            n = process_vm_readv(OwnPid(), local, count, remote, count, 0);
        while (n < 0 && errno == EINTR);
        if (n < 0 && Unsupported(errno))
            return true;
        if (n != ssize_t(count))
            return false;
        if (access == CallerAccess::Write) {
            do
                n = process_vm_writev(OwnPid(), local, count, remote, count, 0);
            while (n < 0 && errno == EINTR);
            if (n != ssize_t(count))
                return false;
        }
    }
    return true;
}

uintptr_t ParseHex(const char*& at, const char* end) noexcept {
    uintptr_t value = 0;
    for (; at < end; ++at) {
        const char c = *at;
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0)
            break;
        value = value << 4 | uintptr_t(digit);
    }
    return value;
}

// The next field of a maps line: past the current one and the blanks after it.
const char* NextField(const char* p, const char* end) noexcept {
    while (p < end && *p != ' ')
        ++p;
    while (p < end && *p == ' ')
        ++p;
    return p;
}

// Whether a mapping, by the fields of its maps line from the permissions on ("perms offset dev inode path"),
// may fault on pages the table lists as accessible: a file's pages past the end of the file do, and so may
// those of devices and of the kernel's own mappings. Only anonymous memory (no inode), the heap, stacks and
// named anonymous memory are taken from the table.
bool MayFault(const char* perms, const char* end) noexcept {
    const char* inode = NextField(NextField(NextField(perms, end), end), end);
    const char* p = inode;
    bool zero = true;
    for (; p < end && *p != ' '; ++p)
        zero = zero && *p == '0';
    if (p == inode || !zero)
        return true;
    const char* name = NextField(p, end);
    const std::string_view path(name, size_t(end - name));
    return !(path.empty() || path == "[heap]" || path.starts_with("[stack") || path.starts_with("[anon:"));
}

// Walks the mappings of /proc/self/maps (in address order, "start-end perms ...") over [at, last]. The parts
// of the range in mappings that may fault are probed page by page on the way.
class MappingWalk {
public:
    MappingWalk(uintptr_t begin, uintptr_t last, CallerAccess access)
        : m_at(begin), m_last(last), m_access(access) {}
    // One line (or the head of one longer than the buffer); false once the answer is known.
    bool Line(const char* p, const char* end) noexcept {
        const uintptr_t start = ParseHex(p, end);
        if (p == end || *p != '-')
            return true;
        ++p;
        const uintptr_t stop = ParseHex(p, end);
        if (stop <= m_at)
            return true;
        const bool allowed = end - p > 2 && p[1] == 'r' && (m_access == CallerAccess::Read || p[2] == 'w');
        if (start > m_at || !allowed)
            return false;
        const uintptr_t last = stop - 1 < m_last ? stop - 1 : m_last;
        if (MayFault(p + 1, end) && !ProbePages(m_at, last, m_access))
            return false;
        if (last == m_last) {
            m_covered = true;
            return false;
        }
        m_at = stop;
        return true;
    }
    bool Covered() const { return m_covered; }

private:
    uintptr_t m_at;
    uintptr_t m_last;
    CallerAccess m_access;
    bool m_covered = false;
};

// Whether the process's mappings cover [begin, last] without a gap and with the access asked, and the pages
// of mappings that may fault answer a probe: 1 yes, 0 no, -1 when the table cannot be read.
int MappingsCover(uintptr_t begin, uintptr_t last, CallerAccess access) noexcept {
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    MappingWalk walk(begin, last, access);
    char buffer[4096];
    size_t have = 0;
    bool skipping = false; // the rest of a line longer than the buffer
    bool going = true;
    int result = 0;
    while (going) {
        ssize_t n;
        do
            n = read(fd, buffer + have, sizeof buffer - have);
        while (n < 0 && errno == EINTR);
        if (n <= 0) {
            result = n < 0 ? -1 : 0;
            break;
        }
        have += size_t(n);
        const char* line = buffer;
        const char* end = buffer + have;
        for (const char* newline;
             going && (newline = static_cast<const char*>(std::memchr(line, '\n', size_t(end - line))));
             line = newline + 1) {
            if (!skipping)
                going = walk.Line(line, newline);
            skipping = false;
        }
        if (!going)
            break;
        // The unfinished line is kept; one that fills the whole buffer is taken by its head.
        have = size_t(end - line);
        std::memmove(buffer, line, have);
        if (have == sizeof buffer) {
            if (!skipping)
                going = walk.Line(buffer, buffer + have);
            have = 0;
            skipping = true;
        }
    }
    close(fd);
    return result < 0 ? -1 : walk.Covered() ? 1 : 0;
}

} // namespace

bool detail::copyCallerMemory(void* target, const void* source, size_t size, CallerAccess access) noexcept {
    return access == CallerAccess::Read ? Transfer(target, source, size, false)
                                        : Transfer(const_cast<void*>(source), target, size, true);
}

bool detail::probeCallerRange(uintptr_t begin, uintptr_t last, CallerAccess access) noexcept {
    if ((last - begin) / PageSize() >= kProbedPagesAtMost) {
        const int covered = MappingsCover(begin, last, access);
        if (covered >= 0)
            return covered == 1;
    }
    return ProbePages(begin, last, access);
}

} // namespace ozm::platform
