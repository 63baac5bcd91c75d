/*
 * Tests parseOsRelease, which reads up to three leading dot-separated numbers from a kernel
 * release text, and the replaceable source behind queryOsVersion.
 */
#include "ozm/platform/os_version.h"

#include <gtest/gtest.h>

using namespace ozm::platform;

TEST(OsVersion, ReleaseTextsParse) {
    struct Case {
        const char* release;
        bool ok;
        OsVersion v;
    };
    // Missing parts become 0, and a fourth number or a dash suffix is ignored. A number too large
    // for 32 bits saturates to 0xFFFFFFFF, and text that does not start with a digit fails.
    const Case cases[] = {
        {"6.1.0-18-amd64", true, {6, 1, 0}},
        {"5.15.133.1-microsoft-standard-WSL2", true, {5, 15, 133}},
        {"4.19", true, {4, 19, 0}},
        {"10", true, {10, 0, 0}},
        {"3.10.0.957", true, {3, 10, 0}},
        {"99999999999.1.2", true, {0xFFFFFFFFu, 1, 2}},
        {"v6.1", false, {}},
        {"", false, {}},
    };
    for (const auto& c : cases) {
        // v starts as 7.7.7, so a missing part visibly turns into 0 instead of keeping an old
        // value.
        OsVersion v{7, 7, 7};
        EXPECT_EQ(parseOsRelease(c.release, v), c.ok) << c.release;
        if (c.ok) {
            EXPECT_EQ(v.major, c.v.major) << c.release;
            EXPECT_EQ(v.minor, c.v.minor) << c.release;
            EXPECT_EQ(v.build, c.v.build) << c.release;
        }
    }
}

TEST(OsVersion, SourceCanBeReplaced) {
    OsVersion real;
    ASSERT_TRUE(queryOsVersion(real));
    EXPECT_GT(real.major, 0u);
    setOsVersionSource([](OsVersion& v) {
        v = {6, 2, 9200};
        return true;
    });
    OsVersion v;
    EXPECT_TRUE(queryOsVersion(v));
    EXPECT_EQ(v.build, 9200u);
    setOsVersionSource([](OsVersion&) { return false; });
    EXPECT_FALSE(queryOsVersion(v));
    // An empty source restores the real query, so the major version matches the first reading.
    setOsVersionSource({});
    EXPECT_TRUE(queryOsVersion(v));
    EXPECT_EQ(v.major, real.major);
}
