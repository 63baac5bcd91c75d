// What the public header says of the type codes, tried as a user of the header would: the ranges that
// depend on the DMD, the inquiries that answer OK with -1, the area that a refused value leaves behind, the
// projection inquiries, the settings that wait for OzmSeqTiming, and the data formats' read-backs.
#include <cstring>
#include <vector>

#include "device_fixture.h"

namespace devtest {
namespace {

class DocumentedRules : public DeviceTest {
protected:
    void SetUp() override {
        Plug(0, 50000, sim::dmd::k1080p);
        dev = Alloc(50000);
    }
    int32_t DevInq(int32_t type) {
        int32_t v = -12345;
        EXPECT_EQ(OzmDevInquire(dev, type, &v), OZM_OK) << type;
        return v;
    }
    int32_t SeqInq(int32_t s, int32_t type) {
        int32_t v = -12345;
        EXPECT_EQ(OzmSeqInquire(dev, s, type, &v), OZM_OK) << type;
        return v;
    }
    int32_t Seq(int32_t planes, int32_t pictures) {
        int32_t s = 0;
        EXPECT_EQ(OzmSeqAlloc(dev, planes, pictures, &s), OZM_OK);
        return s;
    }
    int32_t dev = 0;
};

// Device controls whose ranges and refusals the header states, in the order given (each row sees the rows
// before it).
TEST_F(DocumentedRules, DeviceRangesAndRefusals) {
    struct Case {
        int32_t type, value, result, readBack; // readBack INT32_MIN: not inquired
    } const cases[] = {
        // The base time: 0 or the format's minimum (12.5 us on 1080p) rounded up, to 16000.
        {OZM_DEV_DMD_BASE_TIME, 1, OZM_HS_INVALID_PARAMETER, INT32_MIN},
        {OZM_DEV_DMD_BASE_TIME, 12, OZM_HS_INVALID_PARAMETER, INT32_MIN},
        {OZM_DEV_DMD_BASE_TIME, 13, OZM_OK, 13},
        {OZM_DEV_DMD_BASE_TIME, 16000, OZM_OK, 16000},
        {OZM_DEV_DMD_BASE_TIME, 0, OZM_OK, 13},
        // An area of interest, then 0: refused, and no area is left.
        {OZM_DEV_AOI, (100 << 16) | 8, OZM_OK, (100 << 16) | 8},
        {OZM_DEV_AOI, 0, OZM_HS_INVALID_PARAMETER, 0},
        // The DMD types: 1 is 4; the 1280 x 800 type only on board version 0x401; 255 is reported only.
        {OZM_DEV_DMD_TYPE, 1, OZM_OK, ::OZM_DMD_XGA_07_A},
        {OZM_DEV_DMD_TYPE, ::OZM_DMD_WXGA_S450, OZM_HS_INVALID_PARAMETER, ::OZM_DMD_XGA_07_A},
        {OZM_DEV_DMD_TYPE, ::OZM_DMD_UNRECOGNIZED, OZM_HS_INVALID_PARAMETER, ::OZM_DMD_XGA_07_A},
        {OZM_DEV_DMD_TYPE, ::OZM_DMD_1080P_A, OZM_OK, ::OZM_DMD_1080P_A},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " value " << c.value);
        EXPECT_EQ(OzmDevControl(dev, c.type, c.value), c.result);
        if (c.readBack != INT32_MIN) {
            EXPECT_EQ(DevInq(c.type), c.readBack);
        }
    }
    // After the first sequence the format's controls answer busy, also once it is freed.
    const int32_t s = Seq(1, 1);
    ASSERT_EQ(OzmSeqFree(dev, s), OZM_OK);
    for (const int32_t type : {OZM_DEV_DMD_BASE_TIME, OZM_DEV_AOI, OZM_DEV_DMD_TYPE})
        EXPECT_EQ(OzmDevControl(dev, type, type == OZM_DEV_DMD_TYPE ? 3 : 0), OZM_HS_DEVICE_ACTIVE) << type;
}

TEST_F(DocumentedRules, InquiriesThatAnswerMinusOneAndTheOneThatIsRefused) {
    ASSERT_EQ(OzmDevControl(dev, OZM_DEV_INPUT_CONFIG, 3), OZM_OK);
    ASSERT_EQ(OzmDevControl(dev, OZM_DEV_INPUT_LEVEL, OZM_ACTIVE_HIGH), OZM_OK);
    ASSERT_EQ(OzmDevControl(dev, OZM_DEV_INPUT_MODE, 9), OZM_OK);
    ASSERT_EQ(OzmDevControl(dev, OZM_DEV_SYNC_OUT_WATCHDOG, 5), OZM_OK);
    for (const int32_t type : {OZM_DEV_INPUT_CONFIG, OZM_DEV_INPUT_LEVEL, OZM_DEV_INPUT_MODE})
        EXPECT_EQ(DevInq(type), -1) << type;
    int32_t v = 77;
    EXPECT_EQ(OzmDevInquire(dev, OZM_DEV_SYNC_OUT_WATCHDOG, &v), OZM_HS_INVALID_PARAMETER);
    EXPECT_EQ(v, 77);
}

TEST_F(DocumentedRules, CurrentEntryIsMinusOneWhileAnEntryIsShown) {
    const int32_t s = Seq(1, 2);
    ASSERT_EQ(OzmProjStartCont(dev, s), OZM_OK);
    int32_t current = 0;
    ASSERT_EQ(OzmProjInquire(dev, OZM_PROJ_CURRENT_ENTRY, &current), OZM_OK);
    EXPECT_EQ(current, -1);
    OZM_PROJ_PROGRESS progress{};
    ASSERT_EQ(OzmProjInquireEx(dev, OZM_PROJ_PROGRESS_INFO, &progress), OZM_OK);
    EXPECT_EQ(progress.sequenceId, s);
    EXPECT_EQ(OzmProjHalt(dev), OZM_OK);
}

// The program group changes only through OzmSeqAlloc, OzmSeqTiming and data mode 3.
TEST_F(DocumentedRules, GroupSettingsWaitForTheTiming) {
    const int32_t s = Seq(4, 2);
    ASSERT_EQ(OzmSeqControl(dev, s, OZM_SEQ_BIT_NUMBER, 2), OZM_OK);
    EXPECT_EQ(SeqInq(s, OZM_SEQ_BIT_NUMBER), 4);
    ASSERT_EQ(OzmSeqTiming(dev, s, 0, 0, 0, 0, 0), OZM_OK);
    EXPECT_EQ(SeqInq(s, OZM_SEQ_BIT_NUMBER), 2);

    ASSERT_EQ(OzmSeqControl(dev, s, OZM_SEQ_BIT_NUMBER, 4), OZM_OK);
    ASSERT_EQ(OzmSeqTiming(dev, s, 0, 0, 0, 0, 0), OZM_OK);
    const int32_t before = SeqInq(s, OZM_SEQ_PICTURE_TIME);
    ASSERT_EQ(OzmSeqControl(dev, s, OZM_SEQ_DATA_MODE, 3), OZM_OK);
    const int32_t oneBit = SeqInq(s, OZM_SEQ_PICTURE_TIME);
    EXPECT_LT(oneBit, before);
    ASSERT_EQ(OzmSeqControl(dev, s, OZM_SEQ_DATA_MODE, 0), OZM_OK);
    EXPECT_EQ(SeqInq(s, OZM_SEQ_PICTURE_TIME), oneBit);
    ASSERT_EQ(OzmSeqTiming(dev, s, 0, 0, 0, 0, 0), OZM_OK);
    EXPECT_EQ(SeqInq(s, OZM_SEQ_PICTURE_TIME), before);
}

// What OzmSeqGet returns in each data format after OzmSeqPut of the same bytes.
TEST_F(DocumentedRules, ReadBackOfEachDataFormat) {
    constexpr int32_t kRows = 1080, kColumns = 1920, kPlanes = 3;
    struct Case {
        int32_t format;
        size_t pictureBytes;
        int32_t pictures; // counted as the format counts them
        uint8_t keptBits; // of every byte read back (0xFF: all)
    } const cases[] = {
        {0, size_t(kRows) * kColumns, 1, 0xE0}, // the top three bits
        {1, size_t(kRows) * kColumns, 1, 0x07}, // the low three bits
        {2, size_t(kRows) * kColumns / 8, kPlanes, 0xFF}, {3, size_t(kRows) * kColumns / 8, kPlanes, 0xFF},
        {101, size_t(kRows) * 256, kPlanes, 0xFF}, // 256 board bytes a row on 1080p
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "data format " << c.format);
        const int32_t s = Seq(kPlanes, 1);
        ASSERT_EQ(OzmSeqControl(dev, s, OZM_SEQ_DATA_FORMAT, c.format), OZM_OK);
        std::vector<uint8_t> put(c.pictureBytes * size_t(c.pictures));
        for (size_t i = 0; i < put.size(); ++i)
            put[i] = uint8_t(i * 37 + i / 1000);
        if (c.format == 101) // the board rows carry 8 zero bytes on either side of the 240 pixel bytes
            for (size_t row = 0; row < put.size() / 256; ++row) {
                std::memset(&put[row * 256], 0, 8);
                std::memset(&put[row * 256 + 248], 0, 8);
            }
        ASSERT_EQ(OzmSeqPut(dev, s, 0, c.pictures, put.data()), OZM_OK);
        std::vector<uint8_t> got(put.size(), 0x5A);
        ASSERT_EQ(OzmSeqGet(dev, s, 0, c.pictures, got.data()), OZM_OK);
        size_t wrong = 0;
        for (size_t i = 0; i < put.size(); ++i)
            wrong += got[i] != (put[i] & c.keptBits);
        EXPECT_EQ(wrong, 0u);
        ASSERT_EQ(OzmSeqFree(dev, s), OZM_OK);
    }
}

} // namespace
} // namespace devtest
