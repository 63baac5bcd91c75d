// Memory a test hands to an export as a caller with a bad pointer would: pages the process can neither
// read nor write, optionally behind a number of good bytes, so that a buffer "one page short" ends in them;
// and (POSIX) a file mapping that ends before its range does.
#pragma once
#include <cstddef>
#include <cstdint>

namespace ozm::test {

class NoAccessMemory {
public:
    // `goodBytes` readable and writable bytes that end exactly where the inaccessible page begins.
    explicit NoAccessMemory(size_t goodBytes = 0);
    ~NoAccessMemory();
    NoAccessMemory(const NoAccessMemory&) = delete;
    NoAccessMemory& operator=(const NoAccessMemory&) = delete;

    // The first inaccessible byte.
    void* Bad() const { return m_pBad; }
    template <class T> T* Bad() const { return reinterpret_cast<T*>(m_pBad); }
    // The good bytes before it (nullptr when there are none).
    uint8_t* Good() const { return m_pBad - m_GoodBytes; }
    size_t GoodBytes() const { return m_GoodBytes; }

private:
    void* m_pBase = nullptr;
    size_t m_Size = 0;
    size_t m_GoodBytes = 0;
    uint8_t* m_pBad = nullptr;
};

#ifndef _WIN32
// A shared, readable and writable mapping of `mappedBytes` over a file of `fileBytes` (a temporary file, gone
// with the object). The process's mappings list the whole range as readable and writable, but the pages that
// lie wholly past the end of the file fault (SIGBUS) when touched.
class ShortFileMapping {
public:
    ShortFileMapping(size_t mappedBytes, size_t fileBytes);
    ~ShortFileMapping();
    ShortFileMapping(const ShortFileMapping&) = delete;
    ShortFileMapping& operator=(const ShortFileMapping&) = delete;

    uint8_t* Data() const { return static_cast<uint8_t*>(m_pBase); }

private:
    void* m_pBase = nullptr;
    size_t m_MappedBytes = 0;
};
#endif

} // namespace ozm::test
