// The characteristic lines and the LED type table, without a board.
#include <gtest/gtest.h>

#include "transport/led_characteristics.h"

namespace {

using namespace ozm::transport;

// Each of the eight measurement lines has a crossing current and the code at that current. Line
// numbers outside 1 to 8 give null.
TEST(LedCharacteristics, MeasurementLinesCrossWhereTheTableSays) {
    struct Case {
        int line;
        double current;
        unsigned short code;
    } cases[] = {
        {1, 0.669963, 36}, {2, 0.624021, 35}, {3, 0.511989, 32}, {4, 1.017092, 46},
        {5, 1.313455, 51}, {6, 0.683521, 37}, {7, 1.559092, 59}, {8, 0.616507, 34},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const CDualLine* m = LedMeasurementLine(c.line);
        ASSERT_NE(m, nullptr);
        EXPECT_NEAR(m->CrossCurrent(), c.current, 1e-6);
        EXPECT_EQ(m->CrossCode(), c.code);
    }
    EXPECT_EQ(LedMeasurementLine(0), nullptr);
    EXPECT_EQ(LedMeasurementLine(9), nullptr);
}

// Values are truncated, not rounded: Value(1.0) of 44.43 gives 44, and Value(2.0) of 2 ×
// 39.0152550 - 1.0381179 = 76.99 gives 76. The crossing code 59 decides the inverse: 58 uses the
// first line and 59 the second.
TEST(LedCharacteristics, DualLineUsesEachSegmentOnItsSide) {
    const CDualLine& m7 = *LedMeasurementLine(7); // second offset negative: the segments differ a lot
    // Below the crossing the first line, from it the second; Inverse switches at the crossing code.
    EXPECT_EQ(m7.Value(1.0), 44); // 27.4785667 + 16.9486426
    EXPECT_EQ(m7.Value(2.0), 76); // 78.030510 - 1.0381179
    EXPECT_NEAR(m7.Inverse(58), (58 - 16.9486426) / 27.4785667, 1e-9);
    EXPECT_NEAR(m7.Inverse(59), (59 + 1.0381179) / 39.0152550, 1e-9);

    // Parallel lines never cross, so CrossCurrent is -1. Value(0) = 4 and Inverse(0) = (0 - 4) / 2
    // = -2 both come from the second line.
    const CDualLine parallel(CLine(2.0, 10.0), CLine(2.0, 4.0));
    EXPECT_EQ(parallel.CrossCurrent(), -1.0);
    EXPECT_EQ(parallel.Value(0.0), 4);
    EXPECT_DOUBLE_EQ(parallel.Inverse(0), -2.0);
}

TEST(LedCharacteristics, LinesTruncateAndSaturateInsteadOfWrapping) {
    const CLine line(150.399763, 232.598988);
    // 150.399763 × 18 + 232.598988 = 2939.79, truncated to 2939; results clamp to 0 and 65535 at
    // the ends.
    EXPECT_EQ(line.Value(18.0), 2939);
    EXPECT_EQ(line.Value(-10.0), 0);     // -1271: no negative code
    EXPECT_EQ(line.Value(450.0), 65535); // 67912 would wrap to 2376
    EXPECT_NEAR(line.Inverse(0), -232.598988 / 150.399763, 1e-12);

    // With cut 0.5, any current below the cut gives 0. At 0.5 the line gives 75.2 + 232.6 = 307.8,
    // truncated to 307.
    const CCutLine cut(150.399763, 232.598988, 0.5);
    EXPECT_EQ(cut.Value(0.4999), 0);
    EXPECT_EQ(cut.Value(0.5), 307);
}

// Public codes map to internal numbers with gaps, so 261 and 269 have no type. Every record shares
// B 3380 and a setting cut of 0.5. pMeasure is compared by pointer, so records point at the shared
// measurement-line objects.
TEST(LedCharacteristics, TypeTableByPublicAndInternalNumber) {
    struct Case {
        int publicCode;
        int internal;
        double imax;
        double settingSlope;
        int measurementLine;
    } cases[] = {
        {257, 2, 18, 150.399763, 3},  {258, 3, 18, 151.204739, 4},    {259, 5, 18, 150.976295, 2},
        {260, 6, 18, 151.181762, 8},  {262, 7, 13.5, 150.199736, 5},  {263, 8, 18, 150.976295, 2},
        {264, 9, 21, 150.798931, 6},  {265, 10, 13.5, 149.048302, 7}, {266, 11, 12, 151.500173, 1},
        {267, 12, 18, 150.196199, 1}, {268, 13, 18, 150.199603, 1},   {270, 15, 13.5, 150.8, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.publicCode);
        EXPECT_EQ(LedTypeFromPublicCode(c.publicCode), c.internal);
        const CLedTypeRecord* t = FindLedType(c.internal);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->nPublicCode, c.publicCode);
        EXPECT_EQ(t->dImax, c.imax);
        EXPECT_EQ(t->dB, 3380.0);
        EXPECT_EQ(t->pSetting->Slope(), c.settingSlope);
        EXPECT_EQ(t->pSetting->Cut(), 0.5);
        EXPECT_EQ(t->pMeasure, LedMeasurementLine(c.measurementLine));
    }
    for (int code : {256, 261, 269, 271, 0})
        EXPECT_EQ(LedTypeFromPublicCode(code), -1) << code;
    for (int internal : {-1, 0, 1, 4, 14, 16})
        EXPECT_EQ(FindLedType(internal), nullptr) << internal;
}

} // namespace
