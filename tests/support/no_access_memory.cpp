/*
 * Reserves readable and writable pages followed by two pages that cannot be touched, and points at
 * the first inaccessible byte. A buffer that ends exactly there faults on the first access past
 * its end. On POSIX it also maps a temporary file over a range longer than the file. Pages past
 * the end of the file fault when touched. Every failed system call throws std::runtime_error.
 */
#include "no_access_memory.h"

#include <cstdio>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace ozm::test {
namespace {

size_t PageSize() {
#ifdef _WIN32
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
#else
    return size_t(sysconf(_SC_PAGESIZE));
#endif
}

} // namespace

NoAccessMemory::NoAccessMemory(size_t goodBytes) : m_GoodBytes(goodBytes) {
    const size_t page = PageSize();
    // Rounds up to whole pages: with 4096-byte pages, 5000 good bytes take 2 pages, and 0 takes
    // none, so Bad() is then the start of the block.
    const size_t goodPages = (goodBytes + page - 1) / page;
    // Good pages, then two inaccessible ones.
    m_Size = (goodPages + 2) * page;
#ifdef _WIN32
    m_pBase = VirtualAlloc(nullptr, m_Size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!m_pBase)
        throw std::runtime_error("VirtualAlloc failed");
    DWORD old = 0;
    if (!VirtualProtect(static_cast<uint8_t*>(m_pBase) + goodPages * page, 2 * page, PAGE_NOACCESS, &old))
        throw std::runtime_error("VirtualProtect failed");
#else
    m_pBase = mmap(nullptr, m_Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m_pBase == MAP_FAILED)
        throw std::runtime_error("mmap failed");
    if (mprotect(static_cast<uint8_t*>(m_pBase) + goodPages * page, 2 * page, PROT_NONE) != 0)
        throw std::runtime_error("mprotect failed");
#endif
    // Good() is m_pBad minus goodBytes. With 5000 good bytes in two 4096-byte pages, the good
    // range starts 3192 bytes into the block and ends at the protected page.
    m_pBad = static_cast<uint8_t*>(m_pBase) + goodPages * page;
}

NoAccessMemory::~NoAccessMemory() {
#ifdef _WIN32
    VirtualFree(m_pBase, 0, MEM_RELEASE);
#else
    munmap(m_pBase, m_Size);
#endif
}

#ifndef _WIN32
ShortFileMapping::ShortFileMapping(size_t mappedBytes, size_t fileBytes) : m_MappedBytes(mappedBytes) {
    // The mapping keeps the file alive; the file itself is deleted once it is closed.
    std::FILE* file = std::tmpfile();
    if (!file)
        throw std::runtime_error("tmpfile failed");
    const int fd = fileno(file);
    // If ftruncate fails, m_pBase stays nullptr and the check below throws.
    if (ftruncate(fd, off_t(fileBytes)) == 0)
        m_pBase = mmap(nullptr, mappedBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The stream is closed whether or not the mapping succeeded. After a successful mmap the
    // mapping alone keeps the file's pages reachable.
    std::fclose(file);
    if (!m_pBase || m_pBase == MAP_FAILED)
        throw std::runtime_error("file mapping failed");
}

ShortFileMapping::~ShortFileMapping() {
    // Unmaps the full mapped length, which can be longer than the file.
    munmap(m_pBase, m_MappedBytes);
}
#endif

} // namespace ozm::test
