/*
 * Tests Probe, which returns an int for an argument list and a version source: with no argument,
 * the low bytes of major and minor packed as 0xMMmm; with one dotted minimum, 0 when the system
 * meets it and 1 when it does not; -1 for a malformed argument or for more than one argument. A
 * fake source notes how Probe prepared the record it passes. The last test reaches
 * programOsVersionSource through the platform's replaceable version callback.
 */
#include "os_level_probe.h"

#include <ozm/platform/debug.h>
#include <ozm/platform/os_version.h>

#include <gtest/gtest.h>

#include <cstring>

namespace ozm::installation {
namespace {

// The kernel's version function: absent, or present with a chosen record. It notes what the caller handed it.
class FakeOsVersionSource : public IOsVersionSource {
public:
    // A present source answers the given version; absent() uses the private default constructor,
    // which leaves m_present false.
    FakeOsVersionSource(uint32_t major, uint32_t minor, uint32_t build, uint16_t servicePack = 0)
        : m_present(true), m_major(major), m_minor(minor), m_build(build), m_servicePack(servicePack) {}
    static FakeOsVersionSource absent() { return FakeOsVersionSource(); }

    // Records the call, the size field and whether the record was otherwise zero before answering,
    // so an absent source is checked just like a present one.
    bool getVersion(OsVersionInfoEx& info) override {
        ++calls;
        sizeFieldSeen = info.dwOSVersionInfoSize;
        // A zeroed copy that carries the same size field differs from `info` only if Probe left
        // any other byte nonzero.
        OsVersionInfoEx zero;
        std::memset(&zero, 0, sizeof(zero));
        zero.dwOSVersionInfoSize = info.dwOSVersionInfoSize;
        restWasZero = std::memcmp(&zero, &info, sizeof(info)) == 0;
        if (!m_present) {
            return false;
        }
        info.dwMajorVersion = m_major;
        info.dwMinorVersion = m_minor;
        info.dwBuildNumber = m_build;
        info.wServicePackMajor = m_servicePack;
        return true;
    }

    int calls = 0;
    uint32_t sizeFieldSeen = 0;
    bool restWasZero = false;

private:
    FakeOsVersionSource() = default;
    bool m_present = false;
    uint32_t m_major = 0, m_minor = 0, m_build = 0;
    uint16_t m_servicePack = 0;
};

int probe(IOsVersionSource& source, std::vector<std::wstring> args) {
    return Probe(args, source);
}

TEST(OsLevelProbe, NoArgumentAnswersMajorAndMinor) {
    FakeOsVersionSource win10(10, 0, 19045);
    EXPECT_EQ(probe(win10, {}), 0x0A00);
    FakeOsVersionSource win81(6, 3, 9600);
    EXPECT_EQ(probe(win81, {}), 0x0603);
    // Only the low byte of each part is kept.
    FakeOsVersionSource wide(0x1FF, 0x102, 1);
    // 0x1FF keeps 0xFF and 0x102 keeps 0x02, giving 0xFF02.
    EXPECT_EQ(probe(wide, {}), 0xFF02);
    auto unknown = FakeOsVersionSource::absent();
    EXPECT_EQ(probe(unknown, {}), 0);
}

TEST(OsLevelProbe, VersionRecordIsPreparedBeforeTheCall) {
    FakeOsVersionSource win10(10, 0, 19045);
    probe(win10, {L"6.1"});
    EXPECT_EQ(win10.calls, 1);
    // Probe must set exactly this size field before the call.
    EXPECT_EQ(win10.sizeFieldSeen, 284u);
    EXPECT_TRUE(win10.restWasZero);
}

struct ArgumentCase {
    const wchar_t* argument;
    int expected;
};

// Against 10.0 build 19045, service pack 0: an argument holds one to four plain decimal fields,
// and the fields are compared from the left.
TEST(OsLevelProbe, OneArgumentOnWindows10) {
    const ArgumentCase cases[] = {
        // Older, equal and newer versions; missing fields are 0.
        {L"6.1", 0},
        {L"10", 0},
        {L"10.0", 0},
        {L"10.1", 1},
        {L"11.0", 1},
        {L"10.0.0.19045", 0},
        {L"10.0.0.19046", 1},
        {L"10.0.1", 1},
        {L"9.9.9.4294967295", 0},
        {L"010.000", 0},
        // Field limits: A, B and C up to 0xFFFF, D up to 0xFFFFFFFF.
        {L"65535.0", 1},
        {L"65536.0", -1},
        {L"70000.0", -1},
        {L"1.65536", -1},
        {L"1.2.65536", -1},
        {L"1.2.3.4294967295", 0},
        {L"1.2.3.4294967296", -1},
        {L"1.99999999999999999999999", -1},
        // Malformed arguments are refused rather than read as 0.0.0.0.
        {L"-1", -1},
        {L"abc", -1},
        {L"6.1x", -1},
        {L"", -1},
        {L"6.", -1},
        {L".1", -1},
        {L"6..1", -1},
        {L"1.2.3.4.5", -1},
        {L"+6", -1},
        {L" 6", -1},
        {L"6 ", -1},
        {L"\u0666.1", -1},
    };
    // One source serves every case, since Probe only reads it.
    FakeOsVersionSource win10(10, 0, 19045);
    for (const auto& c : cases) {
        EXPECT_EQ(probe(win10, {c.argument}), c.expected)
            << "argument \"" << ozm::platform::narrowFromWide(c.argument) << "\"";
    }
}

// Fields compare as major, minor, service pack, then build; the first difference decides.
TEST(OsLevelProbe, ServicePackIsComparedBeforeTheBuild) {
    FakeOsVersionSource win7(6, 1, 7600, 0);
    FakeOsVersionSource win7sp1(6, 1, 7601, 1);
    FakeOsVersionSource win8(6, 2, 9200, 0);
    // Service pack 0 is below the 1 asked for, so the minimum is not met.
    EXPECT_EQ(probe(win7, {L"6.1.1"}), 1);
    EXPECT_EQ(probe(win7sp1, {L"6.1.1"}), 0);
    // Minor 2 exceeds 1, so neither service pack nor build is looked at.
    EXPECT_EQ(probe(win8, {L"6.1.1"}), 0);
    // A higher service pack meets any build of the lower one.
    EXPECT_EQ(probe(win7sp1, {L"6.1.0.99999"}), 0);
    EXPECT_EQ(probe(win7sp1, {L"6.1.1.7602"}), 1);
}

// An unreadable version meets no minimum, even 0, but the argument is parsed first: malformed
// input still answers -1.
TEST(OsLevelProbe, UnknownVersionMeetsNoMinimum) {
    auto unknown = FakeOsVersionSource::absent();
    EXPECT_EQ(probe(unknown, {L"6.1"}), 1);
    EXPECT_EQ(probe(unknown, {L"0"}), 1);
    EXPECT_EQ(probe(unknown, {L"abc"}), -1);
}

TEST(OsLevelProbe, MoreThanOneArgumentIsRefused) {
    FakeOsVersionSource win10(10, 0, 19045);
    EXPECT_EQ(probe(win10, {L"6.1", L"6.1"}), -1);
    EXPECT_EQ(probe(win10, {L"6.1", L"", L"x"}), -1);
}

TEST(OsLevelProbe, ProgramSourceReadsThePlatformVersion) {
    // Clears the callback at scope exit, even when an expectation fails, so later tests see the
    // default platform read.
    struct Restore {
        ~Restore() { ozm::platform::setOsVersionSource({}); }
    } restore;
    IOsVersionSource& source = programOsVersionSource();

    ozm::platform::setOsVersionSource([](ozm::platform::OsVersion& v) {
        v = {10, 0, 19045};
        return true;
    });
    EXPECT_EQ(probe(source, {}), 0x0A00);
    EXPECT_EQ(probe(source, {L"10.0.0.19045"}), 0);
    EXPECT_EQ(probe(source, {L"10.0.0.19046"}), 1);

    // The service pack the platform reports takes part in the comparison.
    ozm::platform::setOsVersionSource([](ozm::platform::OsVersion& v) {
        // The fourth value is compared as the service pack: 1 meets 6.1.1.7601 but not 6.1.2.
        v = {6, 1, 7601, 1, 0};
        return true;
    });
    EXPECT_EQ(probe(source, {L"6.1.1.7601"}), 0);
    EXPECT_EQ(probe(source, {L"6.1.2"}), 1);

    // A failing platform read acts like an absent source: 0 with no argument and 1 for any
    // minimum.
    ozm::platform::setOsVersionSource([](ozm::platform::OsVersion&) { return false; });
    EXPECT_EQ(probe(source, {}), 0);
    EXPECT_EQ(probe(source, {L"0.0"}), 1);
}

} // namespace
} // namespace ozm::installation
