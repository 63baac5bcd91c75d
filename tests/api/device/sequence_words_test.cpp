// The six sequence words: golden values, the field setters and their bounds, and the queue-entry image
// checked against the simulator's own decoder.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "decoders/queue_entry_decoder.h"
#include "device/dmd_scheduler.h"
#include "sequence_fixture.h"

using namespace seqtest;
namespace F = ozm::v42::SeqFields;

namespace {

// Packs the six words, the low byte of m_nRepeat and the pattern bytes into a queue-entry image,
// then reads the fields back with the simulator's decoder. Each expectation therefore checks what
// the board side reads, not the host's own accessors. A null extra leaves the pattern all zero.
ozm::sim::QueueEntryFields BoardView(const COzmSequence& seq, const uint8_t* extra = nullptr) {
    uint8_t pattern[QUEUE_ENTRY_EXTRA_BYTES] = {};
    if (extra)
        std::memcpy(pattern, extra, sizeof pattern);
    uint8_t image[QUEUE_ENTRY_IMAGE_BYTES];
    PackQueueEntryImage(seq.m_words, static_cast<uint8_t>(seq.m_nRepeat), pattern, image);
    return ozm::sim::queueEntryFields(ozm::sim::decodeQueueEntryImage(image));
}

// With 2 units per row and 768 rows, one picture is 1536 units. Ten pictures then give stepCount
// 9, step 1536 and a plane stride of 15360. AchievedTime equals the illuminate time the allocation
// asks for: 33334 - 8800 / 200 = 33290.
TEST(SequenceWords, XgaOneBitTenPicturesGoldenWords) {
    CRtProgGroup group = XgaClassOneGroup();
    COzmSequence seq;
    AllocateLikeTheExport(seq, group, 1, 10);

    const auto f = BoardView(seq);
    EXPECT_EQ(f.stepCount, 9u);
    EXPECT_EQ(f.startAddress, 0u);
    EXPECT_EQ(f.step, 1536);
    EXPECT_EQ(f.planeStride, 15360u);
    EXPECT_EQ(f.unitsPerRow, 2u);
    EXPECT_EQ(f.repeatField, 0u);
    EXPECT_EQ(f.groupId, 9u);
    EXPECT_EQ(f.syncA, 42u);
    EXPECT_EQ(f.syncB, 30u);
    EXPECT_EQ(f.triggerA, 1u);
    EXPECT_EQ(f.pulseB, 2u);
    EXPECT_EQ(f.delayC, 1u);
    EXPECT_EQ(f.pictureTimePlusOne, 33335u);
    // The allocation passed 1 as the last SetTiming argument; the timing cases below pass 0 and
    // expect this flag clear.
    EXPECT_TRUE(f.pulseFlag);
    EXPECT_EQ(f.dividerN, 657u);
    EXPECT_EQ(f.dividerR, 1663843u);
    EXPECT_EQ(f.dividerPhase, 4599u);
    EXPECT_EQ(f.dividerWhole, 0u);
    EXPECT_EQ(seq.AchievedTime(), 33290u);
    EXPECT_EQ(seq.m_bWordsValid, 1);
    // Fields the unit writes and the word-4/5 spare bits stay 0.
    EXPECT_FALSE(f.internalTrigger || f.optionR22b6 || f.optionB || f.optionC);
    EXPECT_EQ(seq.m_words.Get(F::Word4Top), 0u);
    EXPECT_EQ(seq.m_words.Get(F::OrderSpare), 0u);
}

TEST(SequenceWords, StartAddressAddsTheSdramStart) {
    CRtProgGroup group = XgaClassOneGroup();
    COzmSequence seq;
    AllocateLikeTheExport(seq, group, 1, 10, 5000);
    // Pictures 2 to 7 start two pictures (2 * 1536 units) into the block at 5000 and take 7 - 2 =
    // 5 steps.
    ASSERT_EQ(seq.SetPictureRange(2, 7), OZMINT_SUCCESS);
    EXPECT_EQ(seq.m_words.Get(F::StartAddress), 5000u + 2 * 1536);
    EXPECT_EQ(seq.m_words.Get(F::StepCount), 5u);
}

// A negative line step starts at the end position and stores the step as 2^27 - u*s; the reservation
// covers the same SDRAM as the forward walk.
TEST(SequenceWords, NegativeLineStepStartsAtTheEnd) {
    CRtProgGroup group = XgaClassOneGroup();
    COzmSequence seq;
    AllocateLikeTheExport(seq, group, 1, 10, 100);
    // Rows 10 to 2314 in steps of 3 make (2314 - 10) / 3 = 768 steps. The start is 100 + 2 units *
    // 10 rows = 120.
    ASSERT_EQ(seq.SetRowRange(10, 3 * 768 + 10, 3), OZMINT_SUCCESS);
    uint32_t fwdStart, fwdLength, stride, planes;
    ASSERT_EQ(seq.GetSdramRange(fwdStart, fwdLength, stride, planes), OZMINT_SUCCESS);
    EXPECT_EQ(seq.m_words.Get(F::StartAddress), 100u + 2 * 10);
    EXPECT_EQ(seq.m_words.Get(F::StepCount), 768u);

    // Reversed, the walk starts at the last row, 100 + 2 * 2314 = 4728, with a step of 2 units *
    // -3 rows stored modulo 2^27.
    ASSERT_EQ(seq.SetRowRange(10, 3 * 768 + 10, -3), OZMINT_SUCCESS);
    EXPECT_EQ(seq.m_words.Get(F::StartAddress), 100u + 2 * (3 * 768 + 10));
    EXPECT_EQ(seq.m_words.Get(F::Step), (1u << 27) - 2 * 3);
    EXPECT_EQ(BoardView(seq).step, -6);
    EXPECT_EQ(seq.m_words.Get(F::StepCount), 768u);
    uint32_t start, length;
    // The reservation must come out identical to the forward one, since the same rows are touched.
    ASSERT_EQ(seq.GetSdramRange(start, length, stride, planes), OZMINT_SUCCESS);
    EXPECT_EQ(start, fwdStart);
    EXPECT_EQ(length, fwdLength);
    EXPECT_EQ(planes, 1u);
    EXPECT_EQ(stride, 15360u);
}

// Line steps are any int32: the product with the units per row is formed in 64 bits and refused when it
// does not fit the 27-bit two's complement field, instead of wrapping.
TEST(SequenceWords, LineStepsBeyondTheStepFieldAreRefused) {
    struct Case {
        int32_t step;
        uint32_t result;
    };
    // The accepted extremes are plus and minus (2^25 - 1), which with 2 units per row give
    // products of plus and minus (2^26 - 2). INT32_MAX and INT32_MIN check that the product is
    // refused, not wrapped.
    const Case cases[] = {
        {(1 << 25) - 1, OZMINT_SUCCESS},       {1 << 25, OZM_ERR_INVALID_ARGUMENT},
        {-((1 << 25) - 1), OZMINT_SUCCESS},    {-(1 << 25), OZM_ERR_INVALID_ARGUMENT},
        {INT32_MAX, OZM_ERR_INVALID_ARGUMENT}, {INT32_MIN, OZM_ERR_INVALID_ARGUMENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        CRtProgGroup group = XgaClassOneGroup();
        COzmSequence seq;
        AllocateLikeTheExport(seq, group, 1, 10);
        EXPECT_EQ(seq.SetLineRange(0, 0, c.step), c.result);
        // A refused step also clears m_bWordsValid.
        EXPECT_EQ(seq.m_bWordsValid, c.result == OZMINT_SUCCESS ? 1 : 0);
        if (c.result == OZMINT_SUCCESS) {
            const int64_t expected = int64_t{2} * c.step;
            EXPECT_EQ(BoardView(seq).step, expected);
        }
    }
}

TEST(SequenceWords, PictureAndLineRangeRules) {
    struct Case {
        const char* name;
        uint32_t first, last, firstLine, lastLine;
        uint32_t result;
    };
    const Case cases[] = {
        {"whole", 0, 9, 0, 0, OZMINT_SUCCESS},
        {"last beyond", 0, 10, 0, 0, OZM_ERR_INVALID_ARGUMENT},
        {"reversed", 5, 4, 0, 0, OZM_ERR_INVALID_ARGUMENT},
        {"line past the last picture", 0, 9, 0, 1, OZM_ERR_INVALID_ARGUMENT},
        {"start inside the last picture", 9, 9, 1, 0, OZM_ERR_INVALID_ARGUMENT},
        {"line inside", 2, 8, 5, 767, OZMINT_SUCCESS},
        {"line beyond the picture", 2, 8, 768, 0, OZM_ERR_INVALID_ARGUMENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRtProgGroup group = XgaClassOneGroup();
        COzmSequence seq;
        AllocateLikeTheExport(seq, group, 1, 10);
        uint32_t r = seq.SetPictureRange(c.first, c.last);
        // SetLineRange runs only after an accepted picture range, so each refusal comes from the
        // first setter that reports it.
        if (r == OZMINT_SUCCESS)
            r = seq.SetLineRange(c.firstLine, c.lastLine, 0);
        EXPECT_EQ(r, c.result);
    }
    COzmSequence fresh;
    // Without SetSizes and the rest of the allocation, both calls report OZM_ERR_GENERIC.
    EXPECT_EQ(fresh.SetPictureRange(0, 0), OZM_ERR_GENERIC); // not allocated
    EXPECT_EQ(fresh.Recompute(), OZM_ERR_GENERIC);
}

TEST(SequenceWords, RepeatField) {
    CRtProgGroup group = XgaClassOneGroup();
    COzmSequence seq;
    AllocateLikeTheExport(seq, group, 1, 10);
    // The field stores the count minus one: 5 becomes 4 and 1048576 becomes 1048575.
    ASSERT_TRUE(seq.SetRepeat(5));
    EXPECT_EQ(BoardView(seq).repeatField, 4u);
    // A repeat of 0 writes the field as all 21 ones, 0x1FFFFF, instead of the count minus one.
    ASSERT_TRUE(seq.SetRepeat(0));
    EXPECT_EQ(BoardView(seq).repeatField, 0x1FFFFFu);
    EXPECT_EQ(seq.m_words.m_nWord[2] & 0x20, 0x20u); // word 2 bit 5: endless
    EXPECT_EQ(seq.m_nRepeat, 5u);                    // the setting stays
    ASSERT_TRUE(seq.SetRepeat(1048576));
    EXPECT_EQ(BoardView(seq).repeatField, 1048575u);
    // 0x200001 is refused and leaves m_nRepeat at its previous value.
    EXPECT_FALSE(seq.SetRepeat(0x200001));
    EXPECT_EQ(seq.m_nRepeat, 1048576u);
}

// Bounds of the delay and pulse fields: a cut value is written at its bound and reported.
TEST(SequenceWords, TimingFieldsAreCutAtTheirBounds) {
    struct Case {
        const char* name;
        uint32_t a, b, c, d;
        uint32_t fieldA, fieldB, fieldC, fieldD;
        uint32_t result;
    };
    // Each row lists the four inputs, the field values the decoder reads back and the expected
    // result. A value past its field is written at the field's maximum: D = 0xFFFFFF stays
    // 0xFFFFFF because its plus-one form would need a 25th bit. With A = 0xFFFFFFFE, the fields
    // become 0, 1 and 6.
    const Case cases[] = {
        {"plain", 0, 0, 0, 33334, 1, 2, 1, 33335, OZMINT_SUCCESS},
        {"A at its bound", 0x1FFFD, 0, 0, 1, 0x1FFFF, 2, 1, 2, OZMINT_SUCCESS},
        {"A cut", 0x1FFFE, 0, 0, 1, 0x1FFFF, 2, 1, 2, OZM_ERR_INVALID_ARGUMENT},
        {"C cut", 0, 0, 0x1FFFF, 1, 1, 1, 0x1FFFF, 2, OZM_ERR_INVALID_ARGUMENT},
        {"delayed mode, output after input", 0xFFFFFFFEu, 0, 5, 1, 0, 1, 6, 2, OZMINT_SUCCESS},
        {"B at 23 bits", 0, 0x7FFFFD, 0, 1, 1, 0x7FFFFF, 1, 2, OZMINT_SUCCESS},
        {"B one past 23 bits", 0, 0x7FFFFE, 0, 1, 1, 0x7FFFFF, 1, 2, OZM_ERR_INVALID_ARGUMENT},
        {"B nine seconds", 0, 9000000, 0, 1, 1, 0x7FFFFF, 1, 2, OZM_ERR_INVALID_ARGUMENT},
        {"D cut", 0, 0, 0, 0xFFFFFF, 1, 2, 1, 0xFFFFFF, OZM_ERR_INVALID_ARGUMENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRtProgGroup group = XgaClassOneGroup();
        COzmSequence seq;
        AllocateLikeTheExport(seq, group, 1, 10);
        // Every case passes 0 as the last argument, so the pulse flag must stay clear.
        EXPECT_EQ(seq.SetTiming(c.a, c.b, c.c, c.d, 0), c.result);
        const auto f = BoardView(seq);
        EXPECT_EQ(f.triggerA, c.fieldA);
        EXPECT_EQ(f.pulseB, c.fieldB);
        EXPECT_EQ(f.delayC, c.fieldC);
        EXPECT_EQ(f.pictureTimePlusOne, c.fieldD);
        EXPECT_FALSE(f.pulseFlag);
        EXPECT_EQ(seq.m_words.m_nWord[3] & 0x40, 0u); // word 3 bit 6 stays 0
    }
}

TEST(SequenceWords, SyncCountsFollowTheGroupRange) {
    struct Case {
        uint32_t c, syncA, syncB;
    };
    // With all three delays set to c, the expected SyncA is 42 - c and SyncB is 30 - c, each
    // stopping at 0. So c = 31 gives 11 and 0, and c = 43 or more gives 0 for both.
    for (const Case& k :
         {Case{0, 42, 30}, Case{10, 32, 20}, Case{31, 11, 0}, Case{43, 0, 0}, Case{500, 0, 0}}) {
        SCOPED_TRACE(k.c);
        CRtProgGroup group = XgaClassOneGroup();
        COzmSequence seq;
        AllocateLikeTheExport(seq, group, 1, 10);
        seq.SetTiming(k.c, k.c, k.c, 100, 0);
        EXPECT_EQ(seq.m_words.Get(F::SyncA), k.syncA);
        EXPECT_EQ(seq.m_words.Get(F::SyncB), k.syncB);
    }
}

TEST(SequenceWords, DividerAndIlluminationTime) {
    CRtProgGroup group = XgaClassOneGroup();
    COzmSequence seq;
    AllocateLikeTheExport(seq, group, 1, 10);
    // 0xFFFFFF and 0x1000000 are refused as the second value with a ratio of 1.
    EXPECT_EQ(seq.SetDivider(0, 5), OZM_ERR_INVALID_ARGUMENT); // no ratio, and no division by zero
    EXPECT_EQ(seq.SetDivider(1, 0xFFFFFF), OZM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(seq.SetDivider(1, 0x1000000), OZM_ERR_INVALID_ARGUMENT);
    // For 3 and 2, the phase is expected as the remainder of 21 / 5 and the whole part as the
    // quotient's low 3 bits, 4.
    EXPECT_EQ(seq.SetDivider(3, 2), OZMINT_SUCCESS);
    EXPECT_EQ(seq.m_words.Get(F::DividerPhase), 21u % 5);
    EXPECT_EQ(seq.m_words.Get(F::DividerWhole), (21u / 5) & 7);

    // The lower bound comes from the attached group. The too-long time below reports
    // OZM_ERR_GENERIC, a different code from the too-short case.
    EXPECT_EQ(seq.SetIlluminateTime(13), OZM_ERR_INVALID_ARGUMENT); // below the group's 14 us
    EXPECT_EQ(seq.SetIlluminateTime(14), OZMINT_SUCCESS);
    EXPECT_EQ(seq.SetIlluminateTime(30000000), OZM_ERR_GENERIC); // no divider for it

    // A sequence without an attached group cannot take an illumination time and reports an
    // achieved time of 0. So does a sequence whose group has timing class 0.
    COzmSequence lonely;
    lonely.SetSizes(1, 10, 2, 768);
    EXPECT_EQ(lonely.SetIlluminateTime(33290), OZM_ERR_GENERIC);
    EXPECT_EQ(lonely.AchievedTime(), 0u);

    CRtProgGroup classZero = XgaClassOneGroup();
    classZero.m_nTimingClass = 0;
    COzmSequence zero;
    AllocateLikeTheExport(zero, classZero, 1, 10);
    EXPECT_EQ(zero.AchievedTime(), 0u);

    // A group of 8 bits does not fit a sequence of 4 bit planes, so AttachGroup refuses it and
    // leaves m_bGroupAttached at 0.
    CRtProgGroup eightBits = XgaClassOneGroup();
    eightBits.m_nBitCount = 8;
    COzmSequence shallow;
    shallow.SetSizes(4, 10, 2, 768);
    EXPECT_EQ(shallow.AttachGroup(&eightBits), OZM_ERR_GENERIC);
    EXPECT_EQ(shallow.m_bGroupAttached, 0);
}

TEST(SequenceWords, PictureOrderFields) {
    struct Case {
        const char* name;
        uint32_t order, start, entries;
        bool check;
        bool ok;
        uint32_t block, end;
    };
    // Order 3 gives block start / 256 and end start + entries - 1 (256 + 9 = 265). Order 1 spaces
    // two entries per step, giving 512 + 2 * 9 = 530. With the check, an end of 3840 + 299 past
    // 4095 is refused. Without it, the end is kept modulo 4096, which gives 43.
    const Case cases[] = {
        {"linear", 0, 0, 1, true, true, 0, 0},
        {"one entry per picture", 3, 256, 10, true, true, 1, 265},
        {"two entries per picture", 1, 512, 10, true, true, 2, 530},
        {"order 2", 2, 0, 1, true, false, 0, 0},
        {"start not on a block", 3, 100, 10, true, false, 0, 0},
        {"start past the table", 3, 4096, 1, false, false, 0, 0},
        {"end past the table, checked", 3, 3840, 300, true, false, 0, 0},
        {"end past the table, unchecked", 3, 3840, 300, false, true, 15, (3840 + 299) & 0xFFF},
        {"too many entries", 3, 0, 4097, false, false, 0, 0},
        {"no entries", 3, 0, 0, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRtProgGroup group = XgaClassOneGroup();
        COzmSequence seq;
        AllocateLikeTheExport(seq, group, 1, 10);
        EXPECT_EQ(seq.SetOrder(c.order, c.start, c.entries, c.check), c.ok);
        const auto f = BoardView(seq);
        // A refused order leaves the order fields at 0 and the step count at pictures minus one,
        // 9.
        EXPECT_EQ(f.order, c.ok ? c.order : 0u);
        EXPECT_EQ(f.orderTableBlock, c.block);
        EXPECT_EQ(f.orderTableEnd, c.end);
        EXPECT_EQ(f.stepCount, c.ok && c.order != 0 ? c.entries - 1 : 9u);
    }
}

TEST(SequenceWords, ApplyOrderHalvesTwoEntryCounts) {
    CRtProgGroup group = XgaClassOneGroup();
    COzmSequence seq;
    AllocateLikeTheExport(seq, group, 1, 10);
    // Order 1 takes a count of 20 as 10 steps of two entries, giving step count 9. A count of 0 is
    // refused, and linear order 0 gives 9 from the ten pictures.
    EXPECT_TRUE(seq.ApplyOrder(1, 0, 20));
    EXPECT_EQ(seq.m_nOrderEntries, 10u);
    EXPECT_EQ(seq.m_nOrderCount, 20u);
    EXPECT_EQ(seq.m_words.Get(F::StepCount), 9u);
    EXPECT_FALSE(seq.ApplyOrder(3, 0, 0));
    EXPECT_TRUE(seq.ApplyOrder(0, 0, 1));
    EXPECT_EQ(seq.m_words.Get(F::StepCount), 9u);
}

TEST(SequenceWords, DataModesAndTables) {
    CRtProgGroup group = XgaClassOneGroup();
    COzmSequenceExt seq(7);
    AllocateLikeTheExport(seq, group, 8, 4);
    seq.m_nBitNumber = 8;

    // In data mode 0, plane group 3 is written as 2 and BitsPerGroup reports 8.
    seq.m_nPlaneGroup = 3;
    ASSERT_TRUE(seq.ApplyDataMode());
    EXPECT_EQ(seq.m_words.Get(F::DataMode), 0u);
    EXPECT_EQ(seq.m_words.Get(F::PlaneGroupMinusOne), 2u);
    EXPECT_EQ(seq.BitsPerGroup(), 8u);

    seq.m_nDataMode = 1;
    // Mode 1 uses a table: start 512 is block 2, and a length of 300 ends at 512 + 299.
    seq.m_nTableStart = 512;
    ASSERT_TRUE(seq.SetTableLength(300));
    ASSERT_TRUE(seq.ApplyDataMode());
    EXPECT_EQ(seq.m_words.Get(F::DataMode), 1u);
    EXPECT_EQ(seq.m_words.Get(F::TableBlock), 2u);
    EXPECT_EQ(seq.m_words.Get(F::TableEnd), 512u + 299);
    EXPECT_EQ(seq.BitsPerGroup(), 1u);
    ASSERT_TRUE(seq.SetTableBlock(3)); // the end moves with the block
    EXPECT_EQ(seq.m_words.Get(F::TableEnd), 768u + 299);
    // The block field takes 0 to 15. The longest table length accepted here is 3840 - 512, and
    // ends of 0 and 4097 are refused.
    EXPECT_FALSE(seq.SetTableBlock(16));
    EXPECT_FALSE(seq.SetTableLength(0));
    EXPECT_FALSE(seq.SetTableLength(3841));
    EXPECT_FALSE(seq.SetTableLength(3840 - 512 + 1));
    EXPECT_TRUE(seq.SetTableLength(3840 - 512));
    EXPECT_FALSE(seq.SetTableEnd(0));
    EXPECT_FALSE(seq.SetTableEnd(4097));

    // Mode 3 is written to the board as mode 1 with table block 15. Its end lies 4 entries past
    // the block start (3844), and the plane group comes from m_nBitNumber minus one. The sequence
    // then reports itself uncleared and keeps 3 as the applied mode.
    seq.m_nDataMode = 3;
    seq.m_nBitNumber = 5;
    ASSERT_TRUE(seq.ApplyDataMode());
    EXPECT_EQ(seq.m_words.Get(F::DataMode), 1u);
    EXPECT_EQ(seq.m_words.Get(F::TableBlock), 15u);
    EXPECT_EQ(seq.m_words.Get(F::TableEnd), (15u * 256 + 4) & 0xFFF);
    EXPECT_EQ(seq.m_words.Get(F::PlaneGroupMinusOne), 4u);
    EXPECT_EQ(seq.IsUncleared(), 1u);
    EXPECT_EQ(seq.m_nAppliedDataMode, 3u);

    // Both refusals below must leave the words exactly as mode 3 wrote them.
    const auto before = seq.m_words;
    seq.m_nDataMode = 2;
    EXPECT_FALSE(seq.ApplyDataMode());
    seq.m_nDataMode = 0;
    seq.m_nPlaneGroup = 0; // does not fit: nothing written
    EXPECT_FALSE(seq.ApplyDataMode());
    EXPECT_EQ(std::memcmp(&before, &seq.m_words, sizeof before), 0);
}

// The image packs the 392 bits in 28-bit pieces around the pattern bytes; the simulator's decoder, written
// from the board's side, must read back exactly what went in.
TEST(QueueEntryImage, SingleBitsAndPatternBytesRoundTrip) {
    // The probed positions sit on both sides of the 28-bit piece edges (27/28, 55/56), the word
    // edges (63/64) and inside the repeat byte (384 to 391). Bits 0-383 go to word abs / 64 at bit
    // abs % 64, and the rest go to the repeat byte.
    for (uint32_t abs : {0u, 27u, 28u, 55u, 56u, 63u, 64u, 223u, 383u, 384u, 391u}) {
        SCOPED_TRACE(abs);
        COzmSequence::CLoopSettings words;
        uint8_t repeatByte = 0;
        if (abs < 384)
            words.m_nWord[abs / 64] = uint64_t{1} << (abs % 64);
        else
            repeatByte = static_cast<uint8_t>(1u << (abs - 384));
        uint8_t pattern[QUEUE_ENTRY_EXTRA_BYTES] = {};
        uint8_t image[QUEUE_ENTRY_IMAGE_BYTES];
        PackQueueEntryImage(words, repeatByte, pattern, image);
        const auto entry = ozm::sim::decodeQueueEntryImage(image);
        // All 448 decoded bits are checked, so the set bit must appear exactly once, including
        // past bit 391.
        for (uint32_t bit = 0; bit < 448; ++bit)
            ASSERT_EQ(entry.getBits(bit, 1), bit == abs ? 1u : 0u) << "bit " << bit;
        for (uint8_t p : entry.pattern)
            EXPECT_EQ(p, 0);
    }
}

TEST(QueueEntryImage, RandomWordsRoundTrip) {
    std::mt19937_64 rng(12345);
    for (int round = 0; round < 50; ++round) {
        COzmSequence::CLoopSettings words;
        for (uint64_t& w : words.m_nWord)
            w = rng();
        const uint8_t repeatByte = static_cast<uint8_t>(rng());
        uint8_t pattern[QUEUE_ENTRY_EXTRA_BYTES];
        for (uint8_t& p : pattern)
            p = static_cast<uint8_t>(rng());
        uint8_t image[QUEUE_ENTRY_IMAGE_BYTES];
        PackQueueEntryImage(words, repeatByte, pattern, image);
        const auto entry = ozm::sim::decodeQueueEntryImage(image);
        // The decoder must return the six words, the repeat byte as a seventh word and all 16
        // pattern bytes unchanged.
        for (int i = 0; i < 6; ++i)
            ASSERT_EQ(entry.bits[i], words.m_nWord[i]);
        ASSERT_EQ(entry.bits[6], repeatByte);
        for (int i = 0; i < 16; ++i)
            ASSERT_EQ(entry.pattern[i], pattern[i]);
        // Row 7 carries no data bits, only its two pattern bytes.
        const uint8_t row7[9] = {0,
                                 0,
                                 0,
                                 static_cast<uint8_t>(pattern[14] << 4),
                                 static_cast<uint8_t>(pattern[14] >> 4),
                                 0,
                                 0,
                                 0,
                                 pattern[15]};
        // Rows are 9 bytes, so row 7 starts at byte 63. Its two 28-bit pieces are empty.
        // pattern[14] sits at bits 28 to 35, split across the high nibble of byte 3 and the low
        // nibble of byte 4, and pattern[15] fills byte 8. The seven other rows, each holding 2 x
        // 28 bits, carry the 392 data bits.
        EXPECT_EQ(std::memcmp(image + 63, row7, 9), 0);
    }
}

} // namespace

namespace {

// The same golden words with the group the XGA global scheduler really builds (placed from group 1 on).
TEST(SequenceWords, GoldenWordsWithTheSchedulersGroup) {
    // XGA geometry for the global scheduler over rows 0 to 767.
    CDmdGeometry xga;
    xga.resetTime = 2500, xga.rowGranularity = 1, xga.unitsPerRow = 2, xga.resetBlocks = 16;
    xga.blockPadCount = 0, xga.rowLoadTicks = 8, xga.rowOffset = 0, xga.lastRow = 767, xga.rows = 768;
    xga.pageExponent = 10, xga.pageOverhead = 7, xga.refreshTime = 80;
    CDmdSchedulerGlobal scheduler(xga, 0, 767, 8);
    std::vector<CRtProgGroup> groups(scheduler.GetGroupCount());
    std::unique_ptr<CRtProgram> program;
    // BuildProgram fills the group array, which is sized by GetGroupCount.
    ASSERT_EQ(scheduler.BuildProgram(program, groups.data()), OZMINT_SUCCESS);
    std::unique_ptr<uint32_t[]> rcp, mrp;
    ASSERT_EQ(scheduler.BuildAddressWords(1, 512, 512, rcp, mrp), OZMINT_SUCCESS);

    COzmSequence seq;
    // Group index 1 * 8 + 0 must match the fixture's hand-built group in id, sync counts, divider
    // fields and achieved time.
    AllocateLikeTheExport(seq, groups[1 * 8 + 0], 1, 10);
    const auto f = BoardView(seq);
    EXPECT_EQ(f.groupId, 9u);
    EXPECT_EQ(f.syncA, 42u);
    EXPECT_EQ(f.syncB, 30u);
    EXPECT_EQ(f.dividerN, 657u);
    EXPECT_EQ(f.dividerR, 1663843u);
    EXPECT_EQ(seq.AchievedTime(), 33290u);
}

} // namespace
