// Bookkeeping of one linear board memory (SDRAM, program memories, program-group numbers) in abstract
// units. The manager only books numbers; it never touches the board. Its owner's device lock guards it.
#pragma once

#include <cstdint>
#include <memory_resource>
#include <vector>

#include "device/result_codes.h"

namespace ozm::v42 {

class CMemoryManager {
public:
    struct Block {
        uint32_t start;
        uint32_t length;
        int32_t used; // 0 free, 1 allocated
        bool operator==(const Block&) const = default;
    };

    // The block list takes its storage from `resource`, so that a test can make it run out.
    explicit CMemoryManager(uint32_t size,
                            std::pmr::memory_resource* resource = std::pmr::get_default_resource());
    virtual ~CMemoryManager();

    CMemoryManager(const CMemoryManager&) = delete;
    CMemoryManager& operator=(const CMemoryManager&) = delete;

    // Drops every block and makes the whole memory one free block; returns the size.
    uint32_t Reset();
    // First fit: the lowest free block of at least `length` units; its low end goes to the caller.
    OZMINT_RETURNCODES Alloc(uint32_t length, uint32_t& start);
    // Reserves exactly [start, start + length), which must lie inside one free block.
    OZMINT_RETURNCODES AllocAt(uint32_t length, uint32_t start);
    // Gives back the allocated block that begins at `start`, merging it with free neighbours.
    OZMINT_RETURNCODES Free(uint32_t start);

    uint32_t GetSize() const { return m_nSize; }
    uint32_t GetFreeTotal() const { return m_nFreeTotal; }
    const std::pmr::vector<Block>& GetBlocks() const { return m_blocks; }

private:
    // Makes room for `extra` more blocks so that the inserts that follow cannot fail half-way.
    bool ReserveBlocks(size_t extra);

    std::pmr::vector<Block> m_blocks; // ordered by start, covering 0 .. size - 1 without gaps
    uint32_t m_nFreeTotal = 0;
    uint32_t m_nSize;
};

} // namespace ozm::v42
