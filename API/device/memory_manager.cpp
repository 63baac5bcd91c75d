/*
 * Keeps a list of blocks sorted by start, which covers the memory without gaps, together with a
 * running free total. Alloc and AllocAt split a free block into a used piece and free leftovers.
 * Free marks a block free and merges it with free neighbours. The list's growth is reserved before
 * any insert, so a failed allocation leaves both the list and the total unchanged.
 */
#include "device/memory_manager.h"

#include <algorithm>
#include <new>

namespace ozm::v42 {

CMemoryManager::CMemoryManager(uint32_t size, std::pmr::memory_resource* resource)
    : m_blocks(resource), m_nSize(size) {
    // A new manager therefore starts as a single free block that spans all size units.
    Reset();
}

CMemoryManager::~CMemoryManager() = default;

uint32_t CMemoryManager::Reset() {
    m_blocks.clear();
    m_blocks.push_back(Block{0, m_nSize, 0});
    m_nFreeTotal = m_nSize;
    return m_nSize;
}

// Reserving is the only step that can throw. Catching bad_alloc here lets the callers answer
// OZM_ERR_OUT_OF_MEMORY before they change anything.
bool CMemoryManager::ReserveBlocks(size_t extra) {
    const size_t needed = m_blocks.size() + extra;
    if (needed <= m_blocks.capacity())
        return true;
    try {
        m_blocks.reserve(std::max(needed, m_blocks.capacity() * 2));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

OZMINT_RETURNCODES CMemoryManager::Alloc(uint32_t length, uint32_t& start) {
    // A zero-length block would sit at the same start as its neighbour and catch a later Free.
    if (length == 0)
        return OZM_ERR_INVALID_ARGUMENT;
    // This is a quick exit only. The first-fit scan below can still fail when the free space is
    // fragmented.
    if (m_nFreeTotal < length)
        return OZM_ERR_MEMORY_FULL;

    size_t i = 0;
    while (i < m_blocks.size() && (m_blocks[i].used || m_blocks[i].length < length))
        ++i;
    if (i == m_blocks.size())
        return OZM_ERR_MEMORY_FULL; // enough in total, but fragmented

    if (m_blocks[i].length == length) {
        m_blocks[i].used = 1;
    } else {
        if (!ReserveBlocks(1))
            return OZM_ERR_OUT_OF_MEMORY;
        // Example: a free block {100, 50} asked for 20 becomes {120, 30, free}, and {100, 20,
        // used} is inserted in front of it. Index i now names the used block, and start is 100.
        const Block found = m_blocks[i];
        m_blocks[i] = Block{found.start + length, found.length - length, 0};
        m_blocks.insert(m_blocks.begin() + static_cast<std::ptrdiff_t>(i), Block{found.start, length, 1});
    }
    start = m_blocks[i].start;
    m_nFreeTotal -= length;
    return OZMINT_SUCCESS;
}

OZMINT_RETURNCODES CMemoryManager::AllocAt(uint32_t length, uint32_t start) {
    const uint64_t end = uint64_t{start} + length;
    // The sum is taken in 64 bits so that a range near the top of the 32-bit space cannot wrap.
    if (length == 0 || end > m_nSize)
        return OZM_ERR_INVALID_ARGUMENT;

    // The scan stops at the first block that begins after start, or at a free block that reaches
    // at least to end. Only the second kind of stop yields a block holding the whole range.
    size_t i = 0;
    while (i < m_blocks.size()) {
        const Block& b = m_blocks[i];
        if (b.start > start || (!b.used && uint64_t{b.start} + b.length >= end))
            break;
        ++i;
    }
    if (i == m_blocks.size() || m_blocks[i].start > start)
        return OZM_ERR_MEMORY_FULL;

    const Block found = m_blocks[i];
    const uint64_t foundEnd = uint64_t{found.start} + found.length;
    const auto at = [this](size_t k) { return m_blocks.begin() + static_cast<std::ptrdiff_t>(k); };

    // There are four cases: an exact fit, a range at the block's head, a range at its tail, or a
    // range in the middle, which leaves free pieces on both sides.
    if (found.start == start && found.length == length) {
        m_blocks[i].used = 1;
    } else if (found.start == start) {
        if (!ReserveBlocks(1))
            return OZM_ERR_OUT_OF_MEMORY;
        m_blocks[i] = Block{start + length, found.length - length, 0};
        m_blocks.insert(at(i), Block{start, length, 1});
    } else if (foundEnd == end) {
        if (!ReserveBlocks(1))
            return OZM_ERR_OUT_OF_MEMORY;
        m_blocks[i].length = start - found.start;
        m_blocks.insert(at(i + 1), Block{start, length, 1});
    } else {
        // Room for both new pieces is made first, so a failure leaves the list as it was.
        if (!ReserveBlocks(2))
            return OZM_ERR_OUT_OF_MEMORY;
        // Example: for a free block {40, 60}, AllocAt(10, 50) yields {40, 10, free}, {50, 10,
        // used} and {60, 40, free}.
        m_blocks[i].length = start - found.start;
        const Block used{start, length, 1};
        const Block rest{start + length, static_cast<uint32_t>(foundEnd - end), 0};
        m_blocks.insert(at(i + 1), {used, rest});
    }
    m_nFreeTotal -= length;
    return OZMINT_SUCCESS;
}

OZMINT_RETURNCODES CMemoryManager::Free(uint32_t start) {
    size_t i = 0;
    while (i < m_blocks.size() && m_blocks[i].start < start)
        ++i;
    // A start that falls inside a block, or that names a free block, is refused.
    if (i == m_blocks.size() || m_blocks[i].start != start || !m_blocks[i].used)
        return OZM_ERR_INVALID_ARGUMENT;

    m_blocks[i].used = 0;
    m_nFreeTotal += m_blocks[i].length;

    // Merging with the previous block first and stepping i back keeps i on the merged block, so
    // the next test can also absorb a free follower.
    if (i > 0 && !m_blocks[i - 1].used) {
        m_blocks[i - 1].length += m_blocks[i].length;
        m_blocks.erase(m_blocks.begin() + static_cast<std::ptrdiff_t>(i));
        --i;
    }
    if (i + 1 < m_blocks.size() && !m_blocks[i + 1].used) {
        m_blocks[i].length += m_blocks[i + 1].length;
        m_blocks.erase(m_blocks.begin() + static_cast<std::ptrdiff_t>(i + 1));
    }
    return OZMINT_SUCCESS;
}

} // namespace ozm::v42
