// SDRAM spans of a sequence: the head, middle and tail parts of a run of 1-bit planes for transfers, and
// the range a queued entry reserves.
#include <gtest/gtest.h>

#include "sequence_fixture.h"

using namespace seqtest;

namespace {

constexpr uint32_t kStart = 1000;
constexpr uint32_t kUnitsPerPicture = 2 * 768;
constexpr uint32_t kPictures = 4;
constexpr uint32_t kStride = kUnitsPerPicture * kPictures;

struct Part {
    bool present;
    uint32_t picture;  // picture of the first plane
    uint32_t plane;    // first bit plane
    uint32_t pictures; // middle: whole pictures
    uint32_t planes;   // head/tail: planes
};

struct RangeCase {
    uint32_t firstP, lastP;
    Part head, middle, tail;
};

class SequenceRanges : public ::testing::TestWithParam<RangeCase> {};

void ExpectPart(uint32_t result, const CSdramSpan& span, const Part& want, bool middle) {
    if (!want.present) {
        EXPECT_EQ(result, 1u);
        EXPECT_EQ(span.count, 0u);
        EXPECT_EQ(span.length, 0u);
        return;
    }
    ASSERT_EQ(result, OZMINT_SUCCESS);
    EXPECT_EQ(span.start, kStart + want.plane * kStride + want.picture * kUnitsPerPicture);
    EXPECT_EQ(span.planeStride, kStride);
    if (middle) {
        EXPECT_EQ(span.length, want.pictures * kUnitsPerPicture);
        EXPECT_EQ(span.count, 4u);
    } else {
        EXPECT_EQ(span.length, kUnitsPerPicture);
        EXPECT_EQ(span.count, want.planes);
    }
}

TEST_P(SequenceRanges, HeadMiddleTail) {
    const RangeCase c = GetParam();
    CRtProgGroup group = XgaClassOneGroup();
    COzmSequence seq;
    seq.SetSizes(4, kPictures, 2, 768);
    seq.SetSdramBlock(kStart);
    CSdramSpan span;
    {
        SCOPED_TRACE("head");
        ExpectPart(seq.HeadRange(c.firstP, c.lastP, span), span, c.head, false);
    }
    {
        SCOPED_TRACE("middle");
        ExpectPart(seq.MiddleRange(c.firstP, c.lastP, span), span, c.middle, true);
    }
    {
        SCOPED_TRACE("tail");
        ExpectPart(seq.TailRange(c.firstP, c.lastP, span), span, c.tail, false);
    }
}

constexpr Part kNone{false, 0, 0, 0, 0};

INSTANTIATE_TEST_SUITE_P(FourBitPlanes, SequenceRanges,
                         ::testing::Values(
                             // inside one picture
                             RangeCase{5, 6, {true, 1, 1, 0, 2}, kNone, kNone},
                             // whole pictures only
                             RangeCase{0, 15, kNone, {true, 0, 0, 4, 0}, kNone},
                             // all three parts
                             RangeCase{2, 13, {true, 0, 2, 0, 2}, {true, 1, 0, 2, 0}, {true, 3, 0, 0, 2}},
                             // inside picture 0: the middle must not wrap below picture 0
                             RangeCase{1, 2, {true, 0, 1, 0, 2}, kNone, kNone},
                             RangeCase{0, 2, {true, 0, 0, 0, 3}, kNone, kNone},
                             RangeCase{1, 5, {true, 0, 1, 0, 3}, kNone, {true, 1, 0, 0, 2}},
                             RangeCase{0, 5, kNone, {true, 0, 0, 1, 0}, {true, 1, 0, 0, 2}},
                             RangeCase{3, 3, {true, 0, 3, 0, 1}, kNone, kNone}));

TEST(SequenceRangesGuard, RefusedRunsAndUnreservedSequences) {
    COzmSequence seq;
    CSdramSpan span;
    EXPECT_EQ(seq.HeadRange(0, 1, span), OZM_ERR_GENERIC);
    seq.SetSizes(4, kPictures, 2, 768);
    EXPECT_EQ(seq.MiddleRange(0, 1, span), OZM_ERR_GENERIC); // no SDRAM yet
    seq.SetSdramBlock(kStart);
    // A reversed run or one past the last plane would reach outside the sequence's SDRAM.
    EXPECT_EQ(seq.HeadRange(5, 4, span), OZM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(seq.TailRange(0, 16, span), OZM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(seq.MiddleRange(0, 15, span), OZMINT_SUCCESS);
}

TEST(SequenceReservation, PlanesByDataModeAndOrder) {
    CRtProgGroup group = XgaClassOneGroup();
    group.m_nBitCount = 3;
    COzmSequenceExt seq(1);
    AllocateLikeTheExport(seq, group, 8, 10, kStart);
    uint32_t start, length, stride, planes;

    ASSERT_EQ(seq.GetSdramRange(start, length, stride, planes), OZMINT_SUCCESS);
    EXPECT_EQ(start, kStart);
    EXPECT_EQ(length, 10 * kUnitsPerPicture);
    EXPECT_EQ(stride, 10 * kUnitsPerPicture);
    EXPECT_EQ(planes, 3u); // data mode 0: the group's bit count

    seq.m_nDataMode = 1;
    ASSERT_EQ(seq.GetSdramRange(start, length, stride, planes), OZMINT_SUCCESS);
    EXPECT_EQ(planes, 8u);

    // Data mode 3 reserves nothing of its own.
    seq.m_nDataMode = 3;
    ASSERT_EQ(seq.GetSdramRange(start, length, stride, planes), OZMINT_SUCCESS);
    EXPECT_EQ(planes, 0u);

    // Table order covers every picture whatever the picture range.
    seq.m_nDataMode = 1;
    ASSERT_EQ(seq.SetPictureRange(3, 4), OZMINT_SUCCESS);
    ASSERT_EQ(seq.GetSdramRange(start, length, stride, planes), OZMINT_SUCCESS);
    EXPECT_EQ(start, kStart + 3 * kUnitsPerPicture);
    EXPECT_EQ(length, 2 * kUnitsPerPicture);
    ASSERT_TRUE(seq.SetOrder(3, 0, 6, true));
    ASSERT_EQ(seq.GetSdramRange(start, length, stride, planes), OZMINT_SUCCESS);
    EXPECT_EQ(start, kStart);
    EXPECT_EQ(length, 10 * kUnitsPerPicture);

    // Words that are not valid reserve nothing.
    seq.m_bWordsValid = 0;
    EXPECT_EQ(seq.GetSdramRange(start, length, stride, planes), OZM_ERR_GENERIC);
}

} // namespace
