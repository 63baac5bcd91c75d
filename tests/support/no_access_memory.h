// Memory a test hands to an export as a caller with a bad pointer would: pages the process can neither
// read nor write, optionally behind a number of good bytes, so that a buffer "one page short" ends in them.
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

} // namespace ozm::test
