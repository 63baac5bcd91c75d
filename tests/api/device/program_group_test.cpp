/*
 * Tests program-group records: Clear, the minimum illumination time, and the picture-divider
 * solver. The Group helper builds a record from its three times. Each divider case is checked
 * against its expected N and R. Each solution must also fit the counter and must not run longer
 * than the time asked for.
 */
#include "device/program_group.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ozm::v42 {
namespace {

// Only validity and the three times are set; every other field keeps the value a
// default-constructed record has.
CRtProgGroup Group(uint32_t nominal, uint32_t minimum, uint32_t fixed, int32_t valid = 1) {
    CRtProgGroup g;
    g.m_bValid = valid;
    g.m_nNominalTime = nominal;
    g.m_nMinimumTime = minimum;
    g.m_nFixedTime = fixed;
    return g;
}

TEST(RtProgGroup, NewAndClearedRecordsAreNotPlaced) {
    CRtProgGroup g = Group(2628, 2628, 200);
    g.m_nId = 5;
    g.m_nBitCount = 8;
    g.m_nTimingClass = 2;
    g.m_nRangeFirst = 43;
    g.m_nRangeSecond = 31;
    // Clear resets the id to -1 and zeroes validity, bit count and timing class, but leaves the
    // range pair as it was.
    g.Clear();
    EXPECT_EQ(g.m_nId, -1);
    EXPECT_EQ(g.m_bValid, 0);
    EXPECT_EQ(g.m_nBitCount, 0);
    EXPECT_EQ(g.m_nTimingClass, 0);
    int32_t first = 0, second = 0;
    g.GetRange(first, second);
    EXPECT_EQ(first, 43);
    EXPECT_EQ(second, 31);
    EXPECT_EQ(CRtProgGroup().m_nId, -1);
}

TEST(RtProgGroup, MinIlluminateTime) {
    struct Case {
        const char* what;
        CRtProgGroup group;
        uint32_t expected;
    };
    // The times are in 1/200 us. A valid record whose minimum is at least its nominal yields
    // (minimum + fixed) / 200 rounded up: 2628 / 200 = 13.14 gives 14, and (5000 + 400) / 200 = 27
    // exactly. An invalid record, a nominal of 0, or a minimum below the nominal gives 0.
    const Case cases[] = {
        {"not valid", Group(2628, 2628, 0, 0), 0},
        {"minimum below nominal", Group(2628, 2627, 0), 0},
        {"nominal 0", Group(0, 100, 0), 0},
        {"rounded up", Group(2628, 2628, 0), 14},
        {"whole microseconds", Group(2600, 2600, 0), 13},
        {"fixed time counts", Group(2628, 5000, 400), 27},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.group.MinIlluminateTime(), c.expected) << c.what;
}

struct DividerCase {
    std::string name;
    CRtProgGroup group;
    uint32_t illuminateUs;
    std::optional<std::pair<uint32_t, uint32_t>> expected; // N, R; none = fails
};

// Lets gtest print a failing case by its name.
std::ostream& operator<<(std::ostream& os, const DividerCase& c) {
    return os << c.name;
}

class PictureDivider : public ::testing::TestWithParam<DividerCase> {};

TEST_P(PictureDivider, SolvesOrFails) {
    const DividerCase& c = GetParam();
    uint32_t n = 0, r = 0;
    const bool ok = SolvePictureDivider(c.group, c.illuminateUs, n, r);
    // Success must match whether an expected pair is given; on failure n and r are not looked at.
    ASSERT_EQ(ok, c.expected.has_value());
    if (!ok)
        return;
    EXPECT_EQ(n, c.expected->first);
    EXPECT_EQ(r, c.expected->second);
    // The stretched program never runs longer than asked, and the divider fits the 24-bit counter.
    EXPECT_LE(uint64_t{n} + r, 0x1000000u);
    // The nominal part is stretched by (N + R) / N and the fixed part is added unstretched.
    // ExactRatio: 1664500 / 657 * 2628 / 200 = 1664500 * 4 / 200 = 33290 us exactly, since 2628 =
    // 4 * 657.
    const double stretchedUs =
        (static_cast<double>(n) + r) / n * c.group.m_nNominalTime / 200.0 + c.group.m_nFixedTime / 200.0;
    // The 1e-6 slack absorbs double rounding in exact cases such as ExactRatio.
    EXPECT_LE(stretchedUs, c.illuminateUs + 1e-6);
}

// 2628 is 4 * 657, which is why 657 turns up as N whenever the ratio is exact.
const CRtProgGroup k2628 = Group(2628, 2628, 0);

// The case names become the test names, so each must be a valid gtest identifier.
INSTANTIATE_TEST_SUITE_P(
    Cases, PictureDivider,
    ::testing::Values(
        DividerCase{"ExactRatio", k2628, 33290, std::make_pair(657u, 1663843u)},
        DividerCase{"ApproximatedRatio", k2628, 1000000, std::make_pair(120u, 9132300u)},
        DividerCase{"LeastTimeThatFits", k2628, 14, std::make_pair(657u, 43u)},
        DividerCase{"IlluminationBelowTheMinimum", k2628, 13, std::nullopt},
        DividerCase{"TicksWouldOverflow", k2628, 21474836, std::nullopt},
        DividerCase{"MinimumBelowNominal", Group(2628, 2000, 0), 33290, std::nullopt},
        DividerCase{"NominalZero", Group(0, 0, 0), 33290, std::nullopt},
        DividerCase{"FixedTimeLongerThanThePicture", Group(2628, 2628, 200001), 1000, std::nullopt},
        DividerCase{"FixedTimeIsNotStretched", Group(2628, 2628, 200), 15, std::make_pair(657u, 43u)},
        // Ratio of 1 : 16,777,200 still fits the counter exactly.
        DividerCase{"LargestExactRatio", Group(1, 1, 0), 83886, std::make_pair(1u, 16777199u)},
        // Beyond it no positive numerator is left to try.
        DividerCase{"NoNumeratorLeft", Group(1, 1, 0), 100000, std::nullopt}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace ozm::v42
