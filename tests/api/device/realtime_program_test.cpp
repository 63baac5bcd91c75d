/*
 * Checks the realtime program encoders against the exact 18-bit words the board reads. It covers
 * the single-word macros, the wait helpers that split a tick count into pairs, chunks and counted
 * loops, and the fixed-capacity RCP and MRP buffers of CRtProgram. The three wait helpers share
 * one parameterised test through adapters. The size tests check that refused input leaves the
 * program and the accumulator untouched.
 */
#include "device/realtime_program.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ozm::v42 {
namespace {

// GetRcpWords is the whole 2048-word buffer, so the copy stops at GetRcpCount and compares only
// the appended words.
std::vector<uint32_t> RcpWords(const CRtProgram& p) {
    return {p.GetRcpWords().begin(), p.GetRcpWords().begin() + p.GetRcpCount()};
}

TEST(RtProgramWords, EncodeAsTheBoardReadsThem) {
    struct Case {
        const char* what;
        uint32_t word;
        uint32_t expected;
    };
    // The jump cases pin the range: 4095 and -4096 are the extremes, and 4096 and -4097 wrap to
    // the opposite end, so the offset is kept modulo 8192. RtRelativeOffset(20, 11) encodes like
    // -10, not like 11 - 20 = -9, so the offset counts from the word after the jump.
    const Case cases[] = {
        {"jump -10", RCP_JUMP_WORD(-10), 0x30FF6},
        {"jump from 20 back to 11", RCP_JUMP_WORD(RtRelativeOffset(20, 11)), 0x30FF6},
        {"jump -4096", RCP_JUMP_WORD(-4096), 0x20800},
        {"jump 4095", RCP_JUMP_WORD(4095), 0x10FFF},
        {"jump 4096 wraps to -4096", RCP_JUMP_WORD(4096), 0x20800},
        {"jump -4097 wraps to 4095", RCP_JUMP_WORD(-4097), 0x10FFF},
        {"call -10", RCP_CALL_WORD(-10), 0x3A7F6},
        {"call +3", RCP_CALL_WORD(3), 0x0A003},
        {"short wait 8191", RCP_WAIT_WORD(8191), 0x36FFF},
        {"short wait 0", RCP_WAIT_WORD(0), 0x06800},
        {"opcode 12 with 4226", RcpWord(12, 4226), 0x26082},
        {"opcode 12 with 6176", RcpWord(12, 6176), 0x36020},
        {"loop start 1", RCP_LOOP_START_WORD(1), 0x01C00},
        {"loop start 1024", RCP_LOOP_START_WORD(1024), 0x01FFF},
        {"loop end 4 back", RCP_LOOP_END_WORD(4, 1), 0x014FC},
        {"row address 1079", RCP_ROW_ADDRESS_WORD(1079), 0x22437},
        {"row count 1080", RCP_ROW_COUNT_WORD(1080), 0x09C37},
        {"output field 28/2", RCP_OUTPUT_FIELD_WORD(28, 2), 0x0285C},
        {"block 3", RCP_BLOCK_WORD(3), 0x0900D},
        {"rcp return", RCP_RETURN_WORD, 0x0A800},
        {"mrp jump -1", MRP_JUMP_WORD(-1), 0x03FFF},
        {"mrp call +5", MRP_CALL_WORD(5), 0x04005},
        {"mrp read count 58", MrpWord(9, (3u << 11) | 58), 0x1383A},
        {"mrp return", MRP_RETURN_WORD, 0x14000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.word, c.expected) << c.what;
        // Every encoder must stay inside the 18 bits a program word has on the board.
        EXPECT_EQ(c.word >> 18, 0u) << c.what;
    }
}

struct WaitCase {
    std::string name;
    std::function<void(CRtProgram&, uint32_t&)> append;
    uint32_t accumulatorBefore;
    std::vector<uint32_t> words;
    uint32_t accumulatorAfter;
};

std::ostream& operator<<(std::ostream& os, const WaitCase& c) {
    return os << c.name;
}

class WaitEncoders : public ::testing::TestWithParam<WaitCase> {};

TEST_P(WaitEncoders, AppendTheExpectedWords) {
    const WaitCase& c = GetParam();
    CRtProgram program;
    uint32_t accumulator = c.accumulatorBefore;
    c.append(program, accumulator);
    EXPECT_EQ(RcpWords(program), c.words);
    EXPECT_EQ(accumulator, c.accumulatorAfter);
}

// Pair and Long take no accumulator; these adapters give all three helpers the signature of
// WaitCase::append, so one test body runs them all.
auto Pair(uint32_t t) {
    return [t](CRtProgram& p, uint32_t&) { AppendWaitPair(p, t); };
}
auto Long(uint32_t t) {
    return [t](CRtProgram& p, uint32_t&) { AppendLongWait(p, t); };
}
auto Short(uint32_t t) {
    return [t](CRtProgram& p, uint32_t& a) { AppendWait(p, a, t); };
}

// The largest count one wait pair holds, 2^26 - 1; Long splits longer waits into chunks of this
// size.
constexpr uint32_t kChunk = 0x3FFFFFF;
// A full chunk as Long writes it when more wait follows: the pair for 0x3FFFFFF, then two further
// words. The last chunk of a wait is the pair alone.
const std::vector<uint32_t> kLongChunk{0x377FF, 0x37FFF, 0x05800, 0x08800};

std::vector<uint32_t> Cat(std::initializer_list<std::vector<uint32_t>> parts) {
    std::vector<uint32_t> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Each case name becomes the test name, so names must be unique valid identifiers. A pair splits
// its count into 8192s and a remainder and drops a zero part, so 8193 gives two words. Long writes
// two chunks out in full, while three chunks and a tail already form a counted loop: 0xFFFFFFFF =
// 64 × 0x3FFFFFF + 63 gives loop start 64 and a tail pair of 63. Short waits count from the
// accumulator and shorten looped chunks to keep the tail above 20: 2 × 8191 + 5 becomes two chunks
// of 8180, a tail of 27 and an accumulator of 16360.
INSTANTIATE_TEST_SUITE_P(
    Vectors, WaitEncoders,
    ::testing::Values(
        WaitCase{"PairOfZeroIsEmpty", Pair(0), 0, {}, 0},
        WaitCase{"PairOf8191IsTheLowWordOnly", Pair(8191), 0, {0x37FFF}, 0},
        WaitCase{"PairOf8192IsTheHighWordOnly", Pair(8192), 0, {0x07001}, 0},
        WaitCase{"PairOf8193HasBothWords", Pair(8193), 0, {0x07001, 0x07801}, 0},
        WaitCase{"PairUsesOnly26Bits", Pair(kChunk + 1), 0, {}, 0},
        WaitCase{"LongOfZeroIsEmpty", Long(0), 0, {}, 0},
        WaitCase{"LongOfOneChunkIsOnlyThePair", Long(kChunk), 0, {0x377FF, 0x37FFF}, 0},
        WaitCase{"LongOfOneTick", Long(1), 0, {0x07801}, 0},
        WaitCase{"LongOfAChunkAndOneTick", Long(kChunk + 1), 0, Cat({kLongChunk, {0x07801}}), 0},
        WaitCase{"LongOfTwoChunks", Long(2 * kChunk), 0, Cat({kLongChunk, {0x377FF, 0x37FFF}}), 0},
        WaitCase{"LongOfThreeChunksLoops", Long(3 * kChunk + 5), 0,
                 Cat({{0x01C02}, kLongChunk, {0x014FB, 0x07805}}), 0},
        WaitCase{"LongOfTheLargestCount", Long(0xFFFFFFFF), 0,
                 Cat({{0x01C3F}, kLongChunk, {0x014FB, 0x0783F}}), 0},
        WaitCase{"ShortOf8191IsOneWord", Short(8191), 0, {0x36FFF}, 0},
        WaitCase{
            "ShortOf8195KeepsTheTailAbove20", Short(8195), 0, {0x36FEA, 0x05000, 0x08800, 0x06819}, 8170},
        WaitCase{"ShortOfZeroIsAnEmptyWait", Short(0), 0, {0x06800}, 0},
        WaitCase{"ShortCountsFromTheAccumulator", Short(100), 40, {0x0683C}, 40},
        WaitCase{"ShortOfThreeWholeChunksLoopsTwice",
                 Short(3 * 8191),
                 0,
                 {0x01C01, 0x36FFF, 0x05000, 0x08800, 0x014FC, 0x36FFF},
                 2 * 8191},
        WaitCase{"ShortShortensLoopedChunksForTheTail",
                 Short(2 * 8191 + 5),
                 0,
                 {0x01C01, 0x36FF4, 0x05000, 0x08800, 0x014FC, 0x0681B},
                 16360},
        WaitCase{"ShortOf1024Loops",
                 Short(1025 * 8191),
                 0,
                 {0x01FFF, 0x36FFF, 0x05000, 0x08800, 0x014FC, 0x36FFF},
                 1024 * 8191}),
    [](const auto& info) { return info.param.name; });

// 1025 × 8191 + 100 would need a 1025th looped chunk. The helper throws before anything is
// appended and before the accumulator moves, instead of cutting the loop count down.
TEST(WaitEncoders, ALoopBeyond1024IterationsIsRefusedNotTruncated) {
    CRtProgram program;
    uint32_t accumulator = 0;
    EXPECT_THROW(AppendWait(program, accumulator, 1025 * 8191 + 100), CRtProgramSizeError);
    EXPECT_EQ(program.GetRcpCount(), 0u);
    EXPECT_EQ(accumulator, 0u);

    // A wait that lies before the accumulator's start wraps to a huge count and is refused the same way.
    accumulator = 1;
    EXPECT_THROW(AppendWait(program, accumulator, 0), CRtProgramSizeError);
    // The loop-start helper enforces the same limit on its own; RCP_LOOP_START_WORD(1024) is the
    // largest count that encodes.
    EXPECT_THROW(AppendRcpLoopStart(program, 1025), CRtProgramSizeError);
    EXPECT_EQ(program.GetRcpCount(), 0u);
}

TEST(RtProgram, StartsEmptyAtFullCapacity) {
    CRtProgram program;
    EXPECT_EQ(program.GetRcpWords(), std::vector<uint32_t>(2048, 0));
    EXPECT_EQ(program.GetMrpWords(), std::vector<uint32_t>(1024, 0));
    EXPECT_EQ(program.GetRcpCount(), 0u);
    EXPECT_EQ(program.NextRcpWord(), 0u);
    EXPECT_EQ(program.NextMrpWord(), 0u);
}

// AppendRcp() and AppendMrp() hand back the next word by reference, so it can be assigned or ORed
// into, while the value overload stores directly. Next*Word then points one past the last filled
// word.
TEST(RtProgram, AppendGivesTheWordToFill) {
    CRtProgram program;
    program.AppendRcp() = 0x0A800;
    program.AppendMrp() |= 0x14000;
    program.AppendRcp(0x5000);
    EXPECT_EQ(program.GetRcpWords()[0], 0x0A800u);
    EXPECT_EQ(program.GetRcpWords()[1], 0x05000u);
    EXPECT_EQ(program.GetMrpWords()[0], 0x14000u);
    EXPECT_EQ(program.NextRcpWord(), 2u);
    EXPECT_EQ(program.NextMrpWord(), 1u);
}

struct Side {
    const char* name;
    uint32_t capacity;
    std::function<uint32_t&(CRtProgram&)> append;
    std::function<uint32_t(const CRtProgram&)> next;
    std::function<uint32_t(const CRtProgram&)> count;
    const char* fullText;
};

TEST(RtProgram, AFullProgramThrowsOnTheFirstWordTooMany) {
    const Side sides[] = {
        {"RCP", 2048, [](CRtProgram& p) -> uint32_t& { return p.AppendRcp(); },
         [](const CRtProgram& p) { return p.NextRcpWord(); },
         [](const CRtProgram& p) { return p.GetRcpCount(); }, "Rcp Program full"},
        {"MRP", 1024, [](CRtProgram& p) -> uint32_t& { return p.AppendMrp(); },
         [](const CRtProgram& p) { return p.NextMrpWord(); },
         [](const CRtProgram& p) { return p.GetMrpCount(); }, "Mrp Program full"},
    };
    for (const Side& side : sides) {
        SCOPED_TRACE(side.name);
        CRtProgram program;
        for (uint32_t i = 0; i < side.capacity - 1; ++i)
            side.append(program) = i + 1;
        EXPECT_EQ(side.next(program), side.capacity - 1);
        EXPECT_NO_THROW(side.append(program) = 7);
        // Only the call after the last free word throws std::bad_exception, and the count stops at
        // capacity. Once the buffer is full, Next*Word itself throws std::out_of_range with that
        // side's text, so a caller must check the count before asking for the next index.
        try {
            side.append(program);
            ADD_FAILURE() << "no exception";
        } catch (const std::bad_exception& e) {
            EXPECT_STREQ(e.what(), "Rt Programs currently limited in size");
        }
        EXPECT_EQ(side.count(program), side.capacity);
        try {
            side.next(program);
            ADD_FAILURE() << "no exception";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), side.fullText);
        }
    }
}

} // namespace
} // namespace ozm::v42
