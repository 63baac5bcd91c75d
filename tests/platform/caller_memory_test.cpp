// The caller-memory guard: copies and probes that answer false on pages the process cannot touch.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "no_access_memory.h"
#include "ozm/platform/caller_memory.h"

namespace ozm::platform {
namespace {

using ozm::test::NoAccessMemory;

TEST(CallerMemory, CopiesGoodMemoryBothWays) {
    uint32_t value = 0;
    const uint32_t source = 0x12345678;
    EXPECT_TRUE(ReadCaller(&source, value));
    EXPECT_EQ(value, 0x12345678u);
    uint32_t target = 0;
    EXPECT_TRUE(WriteCaller(&target, uint32_t{0xCAFEF00D}));
    EXPECT_EQ(target, 0xCAFEF00Du);
    // A buffer of many pages, copied whole.
    std::vector<uint8_t> big(3 * 65536 + 17), copy(big.size());
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = uint8_t(i * 7);
    EXPECT_TRUE(ReadCallerMemory(copy.data(), big.data(), big.size()));
    EXPECT_EQ(copy, big);
}

TEST(CallerMemory, NullAndEmpty) {
    uint32_t value = 0;
    EXPECT_FALSE(ReadCaller<uint32_t>(nullptr, value));
    EXPECT_FALSE(WriteCaller<uint32_t>(nullptr, 1u));
    EXPECT_TRUE(ReadCallerMemory(&value, nullptr, 0));
    EXPECT_FALSE(ProbeCallerMemory(nullptr, 1, CallerAccess::Read));
    EXPECT_TRUE(ProbeCallerMemory(nullptr, 0, CallerAccess::Write));
}

TEST(CallerMemory, InaccessiblePagesAnswerFalse) {
    NoAccessMemory memory(100);
    uint32_t value = 0;
    EXPECT_FALSE(ReadCaller(memory.Bad<uint32_t>(), value));
    EXPECT_FALSE(WriteCaller(memory.Bad<uint32_t>(), uint32_t{1}));
    // A value that straddles the good bytes and the bad page.
    EXPECT_FALSE(ReadCaller(reinterpret_cast<const uint32_t*>(memory.Good() + 98), value));
    EXPECT_FALSE(WriteCaller(reinterpret_cast<uint32_t*>(memory.Good() + 98), uint32_t{1}));
    // The good bytes themselves are fine.
    EXPECT_TRUE(WriteCaller(reinterpret_cast<uint32_t*>(memory.Good() + 96), uint32_t{7}));
    EXPECT_TRUE(ReadCaller(reinterpret_cast<const uint32_t*>(memory.Good() + 96), value));
    EXPECT_EQ(value, 7u);
}

// A few pages are probed one by one, a long range against the process's mappings: both answer alike.
TEST(CallerMemory, ProbesARangePageByPage) {
    for (const size_t goodBytes : {size_t{5 * 4096 + 123}, size_t{300 * 4096 + 123}}) {
        NoAccessMemory memory(goodBytes);
        struct Case {
            size_t offset, size;
            bool ok;
        } const cases[] = {
            {0, goodBytes, true},         // exactly the buffer
            {0, goodBytes + 1, false},    // one byte short
            {0, goodBytes + 8192, false}, // ends inside the bad pages
            {goodBytes - 1, 1, true},     // the last good byte
            {17, goodBytes - 17, true},   // starts inside a page
            {goodBytes, 1, false},        // starts in the bad page
            {0, SIZE_MAX, false},         // wraps the address space
        };
        for (const Case& c : cases) {
            for (const CallerAccess access : {CallerAccess::Read, CallerAccess::Write}) {
                SCOPED_TRACE(testing::Message()
                             << "buffer " << goodBytes << " offset " << c.offset << " size " << c.size
                             << " write " << (access == CallerAccess::Write));
                EXPECT_EQ(ProbeCallerMemory(memory.Good() + c.offset, c.size, access), c.ok);
            }
        }
        // A write probe leaves the bytes as they were.
        std::memset(memory.Good(), 0x5A, goodBytes);
        ASSERT_TRUE(ProbeCallerMemory(memory.Good(), goodBytes, CallerAccess::Write));
        for (size_t i = 0; i < goodBytes; i += 4096)
            EXPECT_EQ(memory.Good()[i], 0x5A);
    }
}

// The length protocol of the result-text exports.
TEST(CallerMemory, TextByTheLengthProtocol) {
    struct Case {
        int32_t given;
        CallerText result;
        const char* written; // nullptr: the buffer is untouched
    } const cases[] = {
        {0, CallerText::Truncated, nullptr},      // the size only
        {3, CallerText::Truncated, "ab"},         // the head and a zero byte
        {5, CallerText::Whole, "abcd"},           // exactly the text and its zero byte
        {9, CallerText::Whole, "abcd"},           // more room than needed
        {-1, CallerText::NegativeLength, nullptr} // nothing is touched, the length neither
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        char buffer[10];
        std::memset(buffer, 'x', sizeof buffer);
        int32_t length = c.given;
        EXPECT_EQ(WriteCallerText("abcd", &length, buffer), c.result);
        EXPECT_EQ(length, c.given < 0 ? c.given : 5);
        if (c.written)
            EXPECT_STREQ(buffer, c.written);
        else
            EXPECT_EQ(buffer[0], 'x');
    }
    NoAccessMemory memory;
    int32_t length = 5;
    EXPECT_EQ(WriteCallerText("abcd", &length, memory.Bad<char>()), CallerText::Fault);
    EXPECT_EQ(WriteCallerText("abcd", memory.Bad<int32_t>(), nullptr), CallerText::Fault);
}

} // namespace
} // namespace ozm::platform
