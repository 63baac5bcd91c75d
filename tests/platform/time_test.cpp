/*
 * Tests the bounded time conversions: mktimeLocal returns -1 outside the span from the epoch to
 * kTime64Max, which is the last second of year 3000, and gmtimeSplit and localtimeSplit return
 * false there. The UtcZone fixture sets TZ to UTC around each test so local and UTC fields match.
 * The FixedZone test imposes an offset with ScopedLocalTimeZone instead, and checks conversions in
 * both directions at the edges of the span.
 */
#include "ozm/platform/time.h"

#include "test_env.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace ozm::platform;

namespace {

// Runs the test under UTC so that local time has known values, and restores TZ afterwards.
class UtcZone : public ::testing::Test {
protected:
    // The old TZ is saved only if it was set, so TearDown knows whether to restore it or remove
    // it.
    void SetUp() override {
        if (const char* tz = std::getenv("TZ"))
            m_saved = tz, m_had = true;
        ozm::platform::test_env::setEnv("TZ", "UTC");
        // The C runtime reads TZ only when it is reset, so without this call the new zone could be
        // ignored.
        ozm::platform::test_env::resetTimeZone();
    }
    void TearDown() override {
        if (m_had)
            ozm::platform::test_env::setEnv("TZ", m_saved.c_str());
        else
            ozm::platform::test_env::unsetEnv("TZ");
        ozm::platform::test_env::resetTimeZone();
    }

private:
    std::string m_saved;
    bool m_had = false;
};

// Turns calendar numbers into tm form: years count from 1900 and months from 0. An isdst of -1
// leaves daylight saving to the conversion.
std::tm fields(int year, int mon, int mday, int hour, int min, int sec) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = mon - 1;
    t.tm_mday = mday;
    t.tm_hour = hour;
    t.tm_min = min;
    t.tm_sec = sec;
    t.tm_isdst = -1;
    return t;
}

} // namespace

TEST_F(UtcZone, MktimeHonoursTheLimits) {
    struct Case {
        std::tm in;
        int64_t expected;
    };
    // Cases: 2012-01-01 is 1325376000. The last second of 3000 equals kTime64Max, while one second
    // later and one second before the epoch give -1. Month 13 of 2012 becomes January 2013,
    // 1356998400.
    const Case cases[] = {
        {fields(1970, 1, 1, 0, 0, 0), 0},
        {fields(2012, 1, 1, 0, 0, 0), 1325376000},
        {fields(3000, 12, 31, 23, 59, 59), kTime64Max},
        {fields(3001, 1, 1, 0, 0, 0), -1},
        {fields(1969, 12, 31, 23, 59, 59), -1},
        {fields(2012, 13, 1, 0, 0, 0), 1356998400}, // month 13 rolls into the next year
    };
    for (auto c : cases)
        EXPECT_EQ(mktimeLocal(c.in), c.expected) << c.in.tm_year + 1900;
}

TEST_F(UtcZone, SplitsInsideTheLimitsOnly) {
    std::tm t{};
    ASSERT_TRUE(gmtimeSplit(kTime64Max, t));
    EXPECT_EQ(t.tm_year + 1900, 3000);
    EXPECT_EQ(t.tm_mon, 11);
    EXPECT_EQ(t.tm_mday, 31);
    EXPECT_EQ(t.tm_sec, 59);
    ASSERT_TRUE(localtimeSplit(1325376000, t));
    EXPECT_EQ(t.tm_year + 1900, 2012);
    EXPECT_EQ(t.tm_yday, 0);
    ASSERT_TRUE(gmtimeSplit(0, t));
    EXPECT_EQ(t.tm_year, 70);
    // Values just past either end and INT64_MIN are rejected by both split functions.
    for (int64_t bad : {int64_t{-1}, kTime64Max + 1, int64_t{INT64_MIN}}) {
        EXPECT_FALSE(gmtimeSplit(bad, t)) << bad;
        EXPECT_FALSE(localtimeSplit(bad, t)) << bad;
    }
}

// The tests' fixed zone: local fields carry over as mktime carries them, and both directions hold at the
// edges of the limits, where the shifted value lies outside what the C runtime itself converts.
TEST(FixedZone, ConvertsBothWaysUpToTheLimits) {
    struct Case {
        int32_t offset;
        std::tm local;
        int64_t utc; // -1: outside the limits
        int wday;
    };
    // Case one at +1h: local 11:17:26 is 10:17:26 UTC on 2020-03-19, which is 1584613046, a
    // Thursday (wday 4). At +1h, local 3001-01-01 00:30 is UTC 3000-12-31 23:30:00, that is
    // kTime64Max minus 29:59, or 1799 seconds. The last two cases shift just outside the span in
    // each direction.
    const Case cases[] = {
        {3600, fields(2020, 3, 19, 11, 17, 26), 1584613046, 4},
        {-5 * 3600, fields(2020, 2, 29, 20, 0, 0), 1583024400, 6},
        {0, fields(2020, 13, 0, 0, 0, 0), 1609372800, 4},           // month 13, day 0: 2020-12-31
        {3600, fields(3001, 1, 1, 0, 30, 0), kTime64Max - 1799, 4}, // local next year, UTC still inside
        {-3600, fields(3000, 12, 31, 23, 30, 0), -1, 0},
        {3600, fields(1970, 1, 1, 0, 30, 0), -1, 0},
    };
    for (const Case& c : cases) {
        ScopedLocalTimeZone zone(c.offset);
        std::tm t = c.local;
        EXPECT_EQ(mktimeLocal(t), c.utc) << c.offset << " " << c.local.tm_year;
        // Out-of-range cases stop here; in the others mktimeLocal has normalized t and filled
        // tm_wday.
        if (c.utc < 0)
            continue;
        EXPECT_EQ(t.tm_wday, c.wday) << c.utc;
        std::tm back{};
        ASSERT_TRUE(localtimeSplit(c.utc, back)) << c.utc;
        EXPECT_EQ(mktimeLocal(back), c.utc);
        // Month and day are not compared directly: they are covered by year and day of year, and t
        // has already been normalized.
        EXPECT_EQ(back.tm_year, t.tm_year);
        EXPECT_EQ(back.tm_yday, t.tm_yday);
        EXPECT_EQ(back.tm_hour * 3600 + back.tm_min * 60 + back.tm_sec,
                  t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec);
    }
    ScopedLocalTimeZone zone(3600);
    std::tm last{};
    // At +1h, kTime64Max is 3001-01-01 00:59:59 local, so the local split may run past year 3000.
    ASSERT_TRUE(localtimeSplit(kTime64Max, last));
    EXPECT_EQ(last.tm_year + 1900, 3001);
    EXPECT_EQ(last.tm_hour, 0);
    EXPECT_EQ(last.tm_min, 59);
}
