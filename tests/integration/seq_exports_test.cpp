// OzmSeqAlloc, OzmSeqControl, OzmSeqTiming, OzmSeqInquire and OzmSeqFree as an application calls them.
#include "device_fixture.h"
#include "device/seq_exports.h"

namespace devtest {
namespace {

// Each test starts from a freshly plugged board with serial 50000 and a 1080p array, already
// allocated as `dev`. The helpers wrap allocation and inquiry in expectations, so a failing call
// is reported where it happens and the test goes on with the value it got.
class SeqExports : public DeviceTest {
protected:
    void SetUp() override {
        Plug(0, 50000, sim::dmd::k1080p);
        dev = Alloc(50000);
    }
    int32_t Seq(int32_t planes = 8, int32_t pictures = 4) {
        int32_t s = 0;
        // On a refused allocation the expectation records the failure and Seq returns 0, because
        // `s` is left untouched.
        EXPECT_EQ(OzmSeqAlloc(dev, planes, pictures, &s), OZM_OK);
        return s;
    }
    int32_t Inq(int32_t s, int32_t type) {
        // The sentinel makes an inquiry that answers OK without writing its output show up as a
        // wrong value, not as a stale zero.
        int32_t v = -12345;
        EXPECT_EQ(OzmSeqInquire(dev, s, type, &v), OZM_OK) << type;
        return v;
    }
    // Goes straight to the device's sequence map. at() throws for an id the device does not know,
    // so pass only ids that Seq returned.
    COzmSequenceExt& Ext(int32_t s) { return *Device(dev)->m_Sequences.at(s); }
    int32_t dev = 0;
};

TEST_F(SeqExports, AllocRefusesBadSizesAndWhatDoesNotFit) {
    int32_t s = -1;
    // Each pair breaks one bound: no planes, more than 8 planes, no pictures, a negative picture
    // count.
    for (auto [planes, pictures] : {std::pair{0, 1}, {9, 1}, {1, 0}, {8, -1}})
        EXPECT_EQ(OzmSeqAlloc(dev, planes, pictures, &s), OZM_HS_INVALID_PARAMETER)
            << planes << " " << pictures;
    EXPECT_EQ(OzmSeqAlloc(dev, 1, 1, nullptr), OZM_HS_INVALID_PARAMETER);
    EXPECT_EQ(OzmSeqAlloc(dev + 1, 1, 1, &s), OZM_HS_INVALID_DEVICE_ID);
    // None of the refusals above writes the output id, so it keeps the -1 it had before the calls.
    EXPECT_EQ(s, -1);

    // The largest free block's picture count divided by 8 planes gives the most 8-plane pictures
    // that fit. One more is refused, exactly that many fits, and afterwards not even a single
    // picture finds room.
    const int32_t most = static_cast<int32_t>(Device(dev)->LargestFreePictures() / 8);
    EXPECT_EQ(OzmSeqAlloc(dev, 8, most + 1, &s), OZM_HS_NO_ROOM);
    ASSERT_EQ(OzmSeqAlloc(dev, 8, most, &s), OZM_OK);
    EXPECT_EQ(OzmSeqAlloc(dev, 8, 1, &s), OZM_HS_NO_ROOM);
}

TEST_F(SeqExports, FreshSequenceReportsItsDefaults) {
    // With 20 pictures the last picture index is 19, and the picture count reads back as 20.
    const int32_t s = Seq(8, 20);
    COzmSequenceExt& e = Ext(s);
    const int32_t minPicture = Inq(s, OZM_SEQ_MIN_PICTURE_TIME);
    // The default picture time is 33334 unless the array's minimum picture time is larger, in
    // which case the minimum wins.
    EXPECT_EQ(Inq(s, OZM_SEQ_PICTURE_TIME), std::max(33334, minPicture));
    EXPECT_EQ(Inq(s, OZM_SEQ_REPEAT), 1);
    EXPECT_EQ(Inq(s, OZM_SEQ_FIRST_PICTURE), 0);
    EXPECT_EQ(Inq(s, OZM_SEQ_LAST_PICTURE), 19);
    EXPECT_EQ(Inq(s, OZM_SEQ_BIT_NUMBER), 8);
    EXPECT_EQ(Inq(s, OZM_SEQ_BIT_PLANES), 8);
    EXPECT_EQ(Inq(s, OZM_SEQ_PICTURE_COUNT), 20);
    EXPECT_EQ(Inq(s, OZM_SEQ_DATA_FORMAT), 0);
    EXPECT_EQ(Inq(s, OZM_SEQ_MAX_PICTURE_TIME), 10000000);
    EXPECT_EQ(Inq(s, OZM_SEQ_PICTURE_ORDER), 0);
    // The row count sits in the upper 16 bits and the start row (0) in the lower bits, so the
    // whole 1080-row array reads 1080 << 16.
    EXPECT_EQ(Inq(s, OZM_SEQ_AREA), 1080 << 16); // the whole array: rows 0-1079
    // The last picture's first row: picture index 19 times 1080 rows gives 20520.
    EXPECT_EQ(Inq(s, OZM_SEQ_END_ROW_POS), 19 * 1080);
    EXPECT_EQ(e.m_nPictureCount, 20u);
    ASSERT_NE(e.m_pGroup, nullptr);
    EXPECT_EQ(e.m_pGroup->m_nTimingClass, 1);
    EXPECT_EQ(e.m_pGroup->m_nBitCount, 8);
    EXPECT_EQ(e.m_bMemory, 1);
    int32_t v = 0;
    // These types are rejected by inquire even though some of them are accepted as control types
    // elsewhere; 9999 stands for any type the export does not know.
    for (int32_t type : {2202, 2208, 2105, 2106, 2114, 9999})
        EXPECT_EQ(OzmSeqInquire(dev, s, type, &v), OZM_HS_INVALID_PARAMETER) << type;
    EXPECT_EQ(OzmSeqInquire(dev, s + 1, OZM_SEQ_REPEAT, &v), OZM_HS_INVALID_PARAMETER);
    // An unknown sequence id gives INVALID_PARAMETER, but a null output pointer gives
    // NOT_POSSIBLE.
    EXPECT_EQ(OzmSeqInquire(dev, s, OZM_SEQ_REPEAT, nullptr), OZM_HS_NOT_POSSIBLE);
}

struct ControlCase {
    // `result` is the code OzmSeqControl must return; `inquired` is what OzmSeqInquire must give
    // for the same type afterwards.
    int32_t type, value, result, inquired; // inquired: value of the same type afterwards (-1: not checked)
};

TEST_F(SeqExports, ControlTable) {
    // All rows run in order on one sequence, so each expected value depends on the rows before it.
    // For example, REPEAT 0 reads back 1; REPEAT 1048576 is then stored; the two refused repeats
    // after it leave 1048576 in place. FIRST_PICTURE 2 makes a last picture of 1 too low, and 4
    // lies past the 4 pictures (last index 3).
    const ControlCase cases[] = {
        {OZM_SEQ_REPEAT, 0, OZM_OK, 1},
        {OZM_SEQ_REPEAT, 1048576, OZM_OK, 1048576},
        {OZM_SEQ_REPEAT, 1048577, OZM_HS_INVALID_PARAMETER, 1048576},
        {OZM_SEQ_REPEAT, -1, OZM_HS_INVALID_PARAMETER, 1048576},
        {OZM_SEQ_BIT_NUMBER, 9, OZM_HS_INVALID_PARAMETER, 8},
        {OZM_SEQ_FIRST_PICTURE, 2, OZM_OK, 2},
        {OZM_SEQ_LAST_PICTURE, 1, OZM_HS_INVALID_PARAMETER, 3},
        {OZM_SEQ_LAST_PICTURE, 4, OZM_HS_INVALID_PARAMETER, 3},
        {OZM_SEQ_TABLE_LENGTH, 1024, OZM_OK, 1024},
        {OZM_SEQ_TABLE_START, 256, OZM_OK, 256},
        {OZM_SEQ_TABLE_START, 255, OZM_HS_INVALID_PARAMETER, 256},
        {OZM_SEQ_TABLE_LENGTH, 3840, OZM_HS_INVALID_PARAMETER, 1024},
        {OZM_SEQ_DATA_FORMAT, 101, OZM_OK, 101},
        {OZM_SEQ_DATA_FORMAT, 4, OZM_HS_INVALID_PARAMETER, 101},
        {OZM_SEQ_TABLE_ENTRIES, 0, OZM_OK, 1},
        {OZM_SEQ_TABLE_ENTRIES, 4097, OZM_HS_INVALID_PARAMETER, 1},
        {OZM_SEQ_TABLE_OFFSET, 4096, OZM_HS_INVALID_PARAMETER, 0},
        {OZM_SEQ_TABLE_OFFSET, 512, OZM_OK, 512},
        {OZM_SEQ_PICTURE_ORDER, 2, OZM_OK, 2},
        {OZM_SEQ_PICTURE_ORDER, 3, OZM_HS_INVALID_PARAMETER, 2},
        {OZM_SEQ_PLANE_GROUP, 0, OZM_OK, 1},
        {OZM_SEQ_PLANE_GROUP, 257, OZM_HS_INVALID_PARAMETER, 1},
        {OZM_SEQ_SHARED_UPLOAD, 7, OZM_OK, 7},
        {OZM_SEQ_LINE_STEP, -1, OZM_OK, -1},
        {OZM_SEQ_LINE_STEP, 1 << 26, OZM_HS_INVALID_PARAMETER, -1},
        {OZM_SEQ_AREA, 0x00100000, OZM_HS_INVALID_PARAMETER, -1},
        {2105, 0, OZM_HS_INVALID_PARAMETER, -1},
        {2114, 0, OZM_HS_INVALID_PARAMETER, -1},
        {2200, 0, OZM_HS_INVALID_PARAMETER, -1},
    };
    const int32_t s = Seq(8, 4);
    for (const ControlCase& c : cases) {
        // Snapshot of the six loop words before each call. On any refusal all six must be
        // unchanged, so a refused control never leaves a field half written.
        const COzmSequence::CLoopSettings before = Ext(s).m_words;
        EXPECT_EQ(OzmSeqControl(dev, s, c.type, c.value), c.result) << c.type << " := " << c.value;
        if (c.result != OZM_OK) {
            for (int k = 0; k < 6; ++k)
                EXPECT_EQ(Ext(s).m_words.m_nWord[k], before.m_nWord[k]) << c.type << " := " << c.value;
        }
        if (c.inquired != -1) {
            EXPECT_EQ(Inq(s, c.type), c.inquired) << c.type << " := " << c.value;
        }
    }
    EXPECT_EQ(OzmSeqControl(dev, s + 1, OZM_SEQ_REPEAT, 1), OZM_HS_INVALID_PARAMETER);
    // The repeat count is stored minus one: the 1048576 set earlier sits in the field as 1048575.
    EXPECT_EQ(Ext(s).m_words.Get(SeqFields::RepeatMinusOne), 1048575u);
}

TEST_F(SeqExports, BitNumberAndDataModeThree) {
    // A 4-plane sequence: BIT_NUMBER 0 is stored as the full depth 4, and 5 is refused because it
    // exceeds the depth.
    const int32_t s = Seq(4, 2);
    EXPECT_EQ(OzmSeqControl(dev, s, OZM_SEQ_BIT_NUMBER, 0), OZM_OK);
    EXPECT_EQ(Ext(s).m_nBitNumber, 4u);
    EXPECT_EQ(OzmSeqControl(dev, s, OZM_SEQ_BIT_NUMBER, 5), OZM_HS_INVALID_PARAMETER);
    EXPECT_EQ(OzmSeqControl(dev, s, OZM_SEQ_DATA_MODE, 2), OZM_HS_INVALID_PARAMETER);
    // Once data mode 3 is set, the sequence refuses OZM_BIN_CLEARED for the bin mode and plane
    // group 2.
    ASSERT_EQ(OzmSeqControl(dev, s, OZM_SEQ_DATA_MODE, 3), OZM_OK);
    EXPECT_EQ(Inq(s, OZM_SEQ_DATA_MODE), 3);
    EXPECT_EQ(OzmSeqControl(dev, s, OZM_SEQ_BIN_MODE, OZM_BIN_CLEARED), OZM_HS_INVALID_PARAMETER);
    EXPECT_EQ(OzmSeqControl(dev, s, OZM_SEQ_PLANE_GROUP, 2), OZM_HS_INVALID_PARAMETER);
}

// Picture time 100000 is set first. Each refused case must leave the picture time, the illuminate
// time and the input delay as they were. The cases break one bound each: picture time above
// 10000000, input delay or the third time above 130000 with a 200000 picture time, f reaching w -
// i, or any negative time.
TEST_F(SeqExports, TimingBoundsAndRefusalsKeepTheStoredTimes) {
    const int32_t s = Seq(8, 4);
    ASSERT_EQ(OzmSeqTiming(dev, s, 0, 100000, 0, 0, 0), OZM_OK);
    const int32_t ill = Inq(s, OZM_SEQ_ILLUMINATE_TIME);
    struct Case {
        int32_t c, w, e, f, i, result;
    } cases[] = {
        {0, 10000001, 0, 0, 0, OZM_HS_INVALID_PARAMETER},
        {50000, 200000, 0, 0, 130001, OZM_HS_INVALID_PARAMETER},
        {50000, 200000, 130001, 0, 0, OZM_HS_INVALID_PARAMETER},
        {0, 200000, 0, 200000 - 10, 10, OZM_HS_INVALID_PARAMETER}, // f = w - i
        {-1, 200000, 0, 0, 0, OZM_HS_INVALID_PARAMETER},
        {0, -5, 0, 0, 0, OZM_HS_INVALID_PARAMETER},
        {0, 200000, -1, 0, 0, OZM_HS_INVALID_PARAMETER},
        {0, 200000, 0, -1, 0, OZM_HS_INVALID_PARAMETER},
        {0, 200000, 0, 0, -1, OZM_HS_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OzmSeqTiming(dev, s, c.c, c.w, c.e, c.f, c.i), c.result) << c.w << " " << c.i << " " << c.f;
        EXPECT_EQ(Inq(s, OZM_SEQ_PICTURE_TIME), 100000);
        EXPECT_EQ(Inq(s, OZM_SEQ_ILLUMINATE_TIME), ill);
        EXPECT_EQ(Inq(s, OZM_SEQ_INPUT_DELAY), 0);
    }
    // The accepted edges next to the refused ones: exactly 10000000, a delay of exactly 130000,
    // and f one below w - i (200000 - 11).
    EXPECT_EQ(OzmSeqTiming(dev, s, 0, 10000000, 0, 0, 0), OZM_OK);
    EXPECT_EQ(Inq(s, OZM_SEQ_PICTURE_TIME), 10000000);
    EXPECT_EQ(OzmSeqTiming(dev, s, 50000, 200000, 0, 0, 130000), OZM_OK);
    EXPECT_EQ(Inq(s, OZM_SEQ_INPUT_DELAY), 130000);
    EXPECT_EQ(OzmSeqTiming(dev, s, 0, 200000, 0, 200000 - 10 - 1, 10), OZM_OK);
    EXPECT_EQ(Inq(s, OZM_SEQ_OUTPUT_PULSE), 200000 - 11);
}

// Zero for both times falls back to the default picture time of 33334. The illuminate time is that
// value less the group's plane period divided by 200, within one for rounding, and on time plus
// off time adds up to the picture time.
TEST_F(SeqExports, BothTimesZeroGiveTheDefaultPictureTime) {
    const int32_t s = Seq(8, 4);
    ASSERT_EQ(OzmSeqTiming(dev, s, 0, 200000, 0, 0, 0), OZM_OK);
    ASSERT_EQ(OzmSeqTiming(dev, s, 0, 0, 0, 0, 0), OZM_OK);
    EXPECT_EQ(Inq(s, OZM_SEQ_PICTURE_TIME), 33334);
    const CRtProgGroup* g = Ext(s).m_pGroup;
    ASSERT_NE(g, nullptr);
    const int32_t period = static_cast<int32_t>(g->m_nPlanePeriod / 200);
    EXPECT_NEAR(Inq(s, OZM_SEQ_ILLUMINATE_TIME), 33334 - period, 1);
    EXPECT_GE(Inq(s, OZM_SEQ_MIN_PICTURE_TIME), Inq(s, OZM_SEQ_MIN_ILLUMINATE_TIME));
    EXPECT_EQ(Inq(s, OZM_SEQ_ON_TIME) + Inq(s, OZM_SEQ_OFF_TIME), 33334);
}

// Freeing gives back every byte the allocation took, so the free total returns exactly to its
// earlier value. The id is forgotten afterwards: a second free and any inquiry are refused.
TEST_F(SeqExports, FreeGivesTheMemoryBackAndForgetsTheId) {
    COzmDeviceHighspeedAPI* d = Device(dev);
    const uint32_t freeBefore = d->GetSdramManager().GetFreeTotal();
    const int32_t s = Seq(8, 4);
    EXPECT_LT(d->GetSdramManager().GetFreeTotal(), freeBefore);
    EXPECT_EQ(OzmSeqFree(dev, s), OZM_OK);
    EXPECT_EQ(d->GetSdramManager().GetFreeTotal(), freeBefore);
    EXPECT_EQ(OzmSeqFree(dev, s), OZM_HS_INVALID_PARAMETER);
    int32_t v = 0;
    EXPECT_EQ(OzmSeqInquire(dev, s, OZM_SEQ_REPEAT, &v), OZM_HS_INVALID_PARAMETER);
}

// The busy flags are set by hand. Either one alone makes free answer SEQUENCE_IN_USE, and each is
// cleared again so the final free succeeds.
TEST_F(SeqExports, FreeRefusesASequenceAnUploadOrReadBackUses) {
    const int32_t s = Seq(1, 2);
    for (int which = 0; which < 2; ++which) {
        (which == 0 ? Ext(s).m_bUploadRunning : Ext(s).m_bReadBackRunning) = 1;
        EXPECT_EQ(OzmSeqFree(dev, s), OZM_HS_SEQUENCE_IN_USE);
        (which == 0 ? Ext(s).m_bUploadRunning : Ext(s).m_bReadBackRunning) = 0;
    }
    EXPECT_EQ(OzmSeqFree(dev, s), OZM_OK);
}

// A sequence that failed before it reserved memory must not free another sequence's block on its way out.
TEST_F(SeqExports, FreeOfASequenceWithoutMemoryLeavesOtherBlocks) {
    COzmDeviceHighspeedAPI* d = Device(dev);
    const int32_t s = Seq(8, 4);
    const uint32_t freeAfter = d->GetSdramManager().GetFreeTotal();
    // A sequence made without reserving memory. Copying `s`'s start address into it checks that
    // freeing it does not release the block that address points at: the free total stays the same
    // and `s` still frees normally.
    COzmSequenceExt* bare = AllocSequence(*d);
    ASSERT_NE(bare, nullptr);
    bare->m_nSdramStart = Ext(s).m_nSdramStart;
    FreeSequence(*d, bare->m_nSequenceId);
    EXPECT_EQ(d->GetSdramManager().GetFreeTotal(), freeAfter);
    EXPECT_EQ(OzmSeqFree(dev, s), OZM_OK);
}

} // namespace
} // namespace devtest
