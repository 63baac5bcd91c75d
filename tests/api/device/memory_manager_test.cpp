/*
 * Drives CMemoryManager through scripted sequences of Alloc, AllocAt and Free, and after each step
 * checks three things: the returned code, that the block list still tiles the whole size in order
 * with a matching free total, and that a refused step changed nothing. Each Script ends with the
 * exact block list expected. Two further tests give the manager a FailingResource, which throws
 * bad_alloc while its flag is set. They show that running out of memory for list entries during a
 * split also leaves the list as it was. Reset is checked in a test of its own.
 */
#include "device/memory_manager.h"

#include <gtest/gtest.h>

#include <memory_resource>
#include <new>
#include <string>
#include <vector>

namespace ozm::v42 {
namespace {

using Block = CMemoryManager::Block;
// Success code of all three operations; any other value counts as a refusal.
constexpr uint32_t kOk = 0;

// The block list must cover 0 .. size - 1 in order, and the free total must be the sum of free blocks.
void ExpectConsistent(const CMemoryManager& mm) {
    // next is where the following block must start, so a gap, an overlap or a reordering fails at
    // the first block out of place.
    uint64_t next = 0;
    uint64_t freeSum = 0;
    for (const Block& b : mm.GetBlocks()) {
        EXPECT_EQ(b.start, next);
        next += b.length;
        if (!b.used)
            freeSum += b.length;
    }
    // The last block must end exactly at the size; for a manager of size 0 the list still holds
    // one empty free block.
    EXPECT_EQ(next, mm.GetSize());
    EXPECT_EQ(freeSum, mm.GetFreeTotal());
}

enum class Op { Alloc, AllocAt, Free };

struct Step {
    Op op;
    // Length to request for Alloc and AllocAt.
    uint32_t length; // unused for Free
    uint32_t start;  // AllocAt and Free: the start given; Alloc: the start expected on success
    // Expected return code of the step.
    uint32_t result;
};

struct Script {
    std::string name;
    uint32_t size;
    std::vector<Step> steps;
    std::vector<Block> blocks; // expected at the end
};

// Lets gtest print a Script by its name in failure messages.
std::ostream& operator<<(std::ostream& os, const Script& s) {
    return os << s.name;
}

class MemoryManagerScript : public ::testing::TestWithParam<Script> {};

// Each step must return its expected code. A successful Alloc must also write the start the script
// expects. A refused step must leave the list and the free total equal to the snapshot taken
// before it. Every step must end with a consistent list.
TEST_P(MemoryManagerScript, RunsToTheExpectedBlocks) {
    const Script& script = GetParam();
    CMemoryManager mm(script.size);
    for (size_t i = 0; i < script.steps.size(); ++i) {
        const Step& s = script.steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        // Copied into a vector so the snapshot outlives later changes to the list and compares
        // element by element.
        const std::vector<Block> before(mm.GetBlocks().begin(), mm.GetBlocks().end());
        const uint32_t freeBefore = mm.GetFreeTotal();
        // got is only compared after a successful Alloc, so the value it starts with is never
        // checked.
        uint32_t got = 0xDEADBEEF;
        uint32_t result = 0;
        switch (s.op) {
        case Op::Alloc:
            result = mm.Alloc(s.length, got);
            break;
        case Op::AllocAt:
            result = mm.AllocAt(s.length, s.start);
            break;
        case Op::Free:
            result = mm.Free(s.start);
            break;
        }
        EXPECT_EQ(result, s.result);
        if (s.op == Op::Alloc && s.result == kOk) {
            EXPECT_EQ(got, s.start);
        }
        if (result != kOk) {
            // A refused operation changes nothing.
            EXPECT_EQ(std::vector<Block>(mm.GetBlocks().begin(), mm.GetBlocks().end()), before);
            EXPECT_EQ(mm.GetFreeTotal(), freeBefore);
        }
        ExpectConsistent(mm);
    }
    EXPECT_EQ(std::vector<Block>(mm.GetBlocks().begin(), mm.GetBlocks().end()), script.blocks);
}

constexpr uint32_t kFull = OZM_ERR_MEMORY_FULL;
constexpr uint32_t kInvalid = OZM_ERR_INVALID_ARGUMENT;

// Block values read as start, length, used. In FirstFitReusesTheLowestHole, freeing 0 leaves a
// 100-byte hole, and Alloc 50 takes its low half and leaves {50, 50, 0}. Alloc 60 does not fit
// that hole, so it lands at 200 and leaves 512 - 260 = 252 free at the end. In the fragmented
// script 200 bytes are free, but the largest block is 100, so 150 is full. AllocAt 13 at 500 would
// end at 513 and is invalid, while Alloc 513 is full. The last argument names each instance after
// its script.
INSTANTIATE_TEST_SUITE_P(
    Scripts, MemoryManagerScript,
    ::testing::Values(
        Script{"FirstFitReusesTheLowestHole",
               512,
               {{Op::Alloc, 100, 0, kOk},
                {Op::Alloc, 100, 100, kOk},
                {Op::Free, 0, 0, kOk},
                {Op::Alloc, 50, 0, kOk},
                {Op::Alloc, 60, 200, kOk}},
               {{0, 50, 1}, {50, 50, 0}, {100, 100, 1}, {200, 60, 1}, {260, 252, 0}}},
        Script{
            "FillExactlyThenFull", 512, {{Op::Alloc, 512, 0, kOk}, {Op::Alloc, 1, 0, kFull}}, {{0, 512, 1}}},
        Script{"FragmentedMemoryIsFullAlthoughTheTotalSuffices",
               300,
               {{Op::Alloc, 100, 0, kOk},
                {Op::Alloc, 100, 100, kOk},
                {Op::Alloc, 100, 200, kOk},
                {Op::Free, 0, 0, kOk},
                {Op::Free, 0, 200, kOk},
                {Op::Alloc, 150, 0, kFull}},
               {{0, 100, 0}, {100, 100, 1}, {200, 100, 0}}},
        Script{"FreeMergesWithBothNeighbours",
               300,
               {{Op::Alloc, 100, 0, kOk},
                {Op::Alloc, 100, 100, kOk},
                {Op::Alloc, 100, 200, kOk},
                {Op::Free, 0, 100, kOk},
                {Op::Free, 0, 0, kOk},
                {Op::Free, 0, 200, kOk}},
               {{0, 300, 0}}},
        Script{"FreeMergesWithTheNextBlockOnly",
               300,
               {{Op::Alloc, 100, 0, kOk}, {Op::Alloc, 100, 100, kOk}, {Op::Free, 0, 100, kOk}},
               {{0, 100, 1}, {100, 200, 0}}},
        Script{"AllocAtInsideSplitsThreeWays",
               512,
               {{Op::AllocAt, 10, 5, kOk}, {Op::AllocAt, 10, 8, kFull}},
               {{0, 5, 0}, {5, 10, 1}, {15, 497, 0}}},
        Script{"AllocAtAtTheEndAtTheStartAndOverAWholeBlock",
               512,
               {{Op::AllocAt, 12, 500, kOk}, {Op::AllocAt, 100, 0, kOk}, {Op::AllocAt, 400, 100, kOk}},
               {{0, 100, 1}, {100, 400, 1}, {500, 12, 1}}},
        Script{"AllocAtAcrossAUsedBlockIsFull",
               512,
               {{Op::AllocAt, 10, 100, kOk},
                {Op::AllocAt, 20, 95, kFull},
                {Op::AllocAt, 20, 105, kFull},
                {Op::AllocAt, 10, 100, kFull},
                {Op::AllocAt, 5, 110, kOk}},
               {{0, 100, 0}, {100, 10, 1}, {110, 5, 1}, {115, 397, 0}}},
        Script{"FreeRefusesWhatIsNotTheStartOfAnAllocatedBlock",
               512,
               {{Op::Free, 0, 3, kInvalid},
                {Op::Free, 0, 0, kInvalid},
                {Op::Alloc, 100, 0, kOk},
                {Op::Free, 0, 50, kInvalid},
                {Op::Free, 0, 512, kInvalid},
                {Op::Free, 0, 0, kOk},
                {Op::Free, 0, 0, kInvalid}},
               {{0, 512, 0}}},
        // Zero lengths and ranges past the end would make blocks that overlap or wrap the list.
        Script{"EmptyAndOutOfRangeRequestsAreRefused",
               512,
               {{Op::Alloc, 0, 0, kInvalid},
                {Op::AllocAt, 0, 5, kInvalid},
                {Op::AllocAt, 0xFFFFFFFF, 5, kInvalid},
                {Op::AllocAt, 5, 0xFFFFFFFE, kInvalid},
                {Op::AllocAt, 13, 500, kInvalid},
                {Op::Alloc, 513, 0, kFull},
                {Op::AllocAt, 12, 500, kOk}},
               {{0, 500, 0}, {500, 12, 1}}},
        Script{"EmptyManagerHasNothingToGive",
               0,
               {{Op::Alloc, 1, 0, kFull}, {Op::AllocAt, 1, 0, kInvalid}, {Op::Free, 0, 0, kInvalid}},
               {{0, 0, 0}}}),
    [](const auto& info) { return info.param.name; });

// With two allocations in place, Reset answers 256, the whole size here, and leaves a single free
// block covering everything.
TEST(MemoryManager, ResetGivesBackEverything) {
    CMemoryManager mm(256);
    uint32_t start = 0;
    ASSERT_EQ(mm.Alloc(10, start), kOk);
    ASSERT_EQ(mm.AllocAt(10, 100), kOk);
    EXPECT_EQ(mm.Reset(), 256u);
    EXPECT_EQ(std::vector<Block>(mm.GetBlocks().begin(), mm.GetBlocks().end()),
              (std::vector<Block>{{0, 256, 0}}));
    EXPECT_EQ(mm.GetFreeTotal(), 256u);
}

// Hands out memory until it is told to fail.
class FailingResource : public std::pmr::memory_resource {
public:
    // While true, every new allocation through this resource throws; freeing is never affected.
    bool fail = false;

private:
    void* do_allocate(size_t bytes, size_t align) override {
        if (fail)
            throw std::bad_alloc();
        // Otherwise it passes the request on to the global new/delete resource, which also takes
        // back every block in do_deallocate.
        return std::pmr::new_delete_resource()->allocate(bytes, align);
    }
    void do_deallocate(void* p, size_t bytes, size_t align) override {
        std::pmr::new_delete_resource()->deallocate(p, bytes, align);
    }
    // Only the same object compares equal, so memory is never handed to another instance to free.
    bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }
};

TEST(MemoryManager, OutOfMemoryInASplitLeavesTheListAsItWas) {
    FailingResource resource;
    CMemoryManager mm(512, &resource);
    // One split and a merge leave room for two blocks, one short of a three-way split.
    uint32_t start = 0;
    ASSERT_EQ(mm.Alloc(100, start), kOk);
    ASSERT_EQ(mm.Free(0), kOk);

    // From here on the manager cannot get storage for any new list entry.
    resource.fail = true;
    const std::vector<Block> whole{{0, 512, 0}};
    // A split inside the free block needs three entries: 0..4 free, 5..14 used and 15..511 free.
    // The third entry cannot be had, so the call fails with out of memory and the checks below
    // find the single block and the full free total unchanged.
    EXPECT_EQ(mm.AllocAt(10, 5), OZM_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(std::vector<Block>(mm.GetBlocks().begin(), mm.GetBlocks().end()), whole);
    EXPECT_EQ(mm.GetFreeTotal(), 512u);

    resource.fail = false;
    // The same request succeeds once storage is available, so the failed attempt left nothing half
    // done.
    EXPECT_EQ(mm.AllocAt(10, 5), kOk);
    ExpectConsistent(mm);
}

// Storage fails from the start here, so even the first split of the one free block into used and
// free parts cannot be made.
TEST(MemoryManager, OutOfMemoryInAFirstFitSplitChangesNothing) {
    FailingResource resource;
    CMemoryManager mm(512, &resource);
    resource.fail = true;
    uint32_t start = 77;
    EXPECT_EQ(mm.Alloc(100, start), OZM_ERR_OUT_OF_MEMORY);
    // The start output keeps its old value when Alloc fails.
    EXPECT_EQ(start, 77u);
    EXPECT_EQ(mm.GetFreeTotal(), 512u);
    // A block that fits exactly needs no new block and still succeeds.
    EXPECT_EQ(mm.Alloc(512, start), kOk);
    EXPECT_EQ(start, 0u);
}

} // namespace
} // namespace ozm::v42
