/*
 * Tests the registry layer: values of three types are written with regSetValue and read back with
 * regQueryValue and regValueNames, keys are created and deleted, the POSIX store file is parsed
 * leniently, ScopedRegistryFile swaps the store path, and concurrent writers keep every value.
 * Each test opens a ScopedRegistryFile first, so it starts from an empty store and puts the
 * earlier path back when it ends.
 */
#include "ozm/platform/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace ozm::platform;

namespace {

// Later lookups spell this path in lower case and with a trailing backslash, and they still find
// the same key.
const wchar_t* kParams = L"HKLM\\SYSTEM\\CurrentControlSet\\Services\\TkrUsbOzm\\Parameters";

#if !defined(_WIN32)
// Reads the whole store file as raw bytes, so the tests can look at the text the registry layer
// wrote.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
#endif

// Builds a String or ExpandString value; the dword field stays zero.
RegValue text(RegType type, std::wstring t) {
    return RegValue{type, std::move(t), 0};
}
RegValue dword(uint32_t v) {
    return RegValue{RegType::Dword, {}, v};
}

} // namespace

TEST(Registry, AllThreeTypesRoundTripThroughTheFile) {
    ScopedRegistryFile file;
    // Texts with the characters the file format escapes, and non-ASCII.
    const std::wstring awkward = L"C:\\Firmware\\a\tb\nc\r \u00e9\u4e2d=\"x\"";
    ASSERT_TRUE(regSetValue(kParams, L"Image", text(RegType::String, awkward)));
    ASSERT_TRUE(regSetValue(kParams, L"Path", text(RegType::ExpandString, L"%SystemRoot%\\x")));
    ASSERT_TRUE(regSetValue(kParams, L"Count", dword(0xFFFFFFFFu)));
    ASSERT_TRUE(regSetValue(kParams, L"", dword(0))); // the key's default value
#if !defined(_WIN32)
    // The store file carries an OZMREG header line, the same one the malformed-file test writes by
    // hand.
    EXPECT_NE(readFile(file.path()).find("OZMREG"), std::string::npos);
#endif

    auto image = regQueryValue(kParams, L"image"); // names ignore case
    ASSERT_TRUE(image);
    EXPECT_EQ(image->type, RegType::String);
    EXPECT_EQ(image->text, awkward);
    auto path = regQueryValue(L"hklm\\system\\currentcontrolset\\services\\tkrusbozm\\parameters\\", L"Path");
    ASSERT_TRUE(path);
    EXPECT_EQ(path->type, RegType::ExpandString);
    EXPECT_EQ(path->text, L"%SystemRoot%\\x");
    auto count = regQueryValue(kParams, L"COUNT");
    ASSERT_TRUE(count);
    EXPECT_EQ(count->type, RegType::Dword);
    EXPECT_EQ(count->dword, 0xFFFFFFFFu);
    EXPECT_TRUE(regQueryValue(kParams, L""));
    // Sorting makes the comparison independent of the order the store returns names in.
    auto names = regValueNames(kParams); // in no particular order, as the system's registry gives them
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::wstring>{L"", L"Count", L"Image", L"Path"}));

    // Overwriting keeps one value and may change its type.
    ASSERT_TRUE(regSetValue(kParams, L"COUNT", text(RegType::String, L"7")));
    EXPECT_EQ(regQueryValue(kParams, L"Count")->type, RegType::String);
    EXPECT_EQ(regValueNames(kParams).size(), 4u);

    // A RegType value outside the three types used here is refused, as is an empty key path on the
    // next line.
    EXPECT_FALSE(regSetValue(kParams, L"Bad", RegValue{static_cast<RegType>(3), {}, 0}));
    EXPECT_FALSE(regSetValue(L"", L"x", dword(1)));
    EXPECT_FALSE(regQueryValue(kParams, L"Missing"));
}

TEST(Registry, KeysAreCreatedWithParentsAndDeletedWithSubkeys) {
    ScopedRegistryFile file;
    const std::wstring base = L"HKLM\\Software\\Ozm";
    EXPECT_FALSE(regKeyExists(base));
    ASSERT_TRUE(regCreateKey(base + L"\\A\\B"));
    EXPECT_TRUE(regKeyExists(L"hklm\\software\\ozm\\a"));
    EXPECT_TRUE(regKeyExists(L"HKLM"));
    EXPECT_FALSE(regKeyExists(L"HKLM\\Soft")); // a prefix of a name is not a key
    ASSERT_TRUE(regSetValue(base + L"\\A", L"v", dword(1)));
    // AB shares the prefix A, so deleting A later shows that subkeys are matched by whole name,
    // not by string prefix.
    ASSERT_TRUE(regSetValue(base + L"\\AB", L"v", dword(2)));

    // Deleting a value keeps its key.
    EXPECT_TRUE(regDeleteValue(base + L"\\AB", L"V"));
    // The value was already removed through the upper-case spelling, so a second delete reports
    // false.
    EXPECT_FALSE(regDeleteValue(base + L"\\AB", L"v"));
    EXPECT_TRUE(regKeyExists(base + L"\\AB"));

    // A lower-case path deletes A together with its subkey B and its value v.
    EXPECT_TRUE(regDeleteKey(base + L"\\a"));
    EXPECT_FALSE(regKeyExists(base + L"\\A\\B"));
    EXPECT_FALSE(regQueryValue(base + L"\\A", L"v"));
    EXPECT_TRUE(regKeyExists(base + L"\\AB")); // a sibling sharing the prefix stays
    // The key is already gone, so deleting it again fails.
    EXPECT_FALSE(regDeleteKey(base + L"\\A"));
}

#if !defined(_WIN32) // the store file exists on POSIX only; Windows keeps values in the system's registry
TEST(Registry, MalformedLinesAreSkipped) {
    ScopedRegistryFile file;
    {
        std::ofstream out(file.path(), std::ios::binary);
        out << "OZMREG 1\n"
               "V\tK\\\\One\tGood\tdword\t42\n"
               "garbage without tabs\n"
               "V\tK\\\\One\tNoType\n"
               "V\tK\\\\One\tHuge\tdword\t4294967296\n"
               "V\tK\\\\One\tNeg\tdword\t-1\n"
               "V\tK\\\\One\tOdd\tqword\t1\n"
               "V\tK\\\\One\tBadEscape\tsz\tab\\q\n"
               "V\tK\\\\One\tCut\tsz\tab\\\n"
               "V\t\tEmptyKey\tsz\tx\n"
               "K\t\n"
               "\n"
               "V\tK\\\\One\tText\tsz\tline\\none\r\n"
               "V\tK\\\\One\tBadUtf8\tsz\t\xff\xfe\n"
               "V\tK\\\\One\tText\tsz\tlater wins\n"
               "K\tK\\\\Two"; // no newline at the end
    }
    // Each rejected line is dropped: a value too large for 32 bits, a negative one, an unknown
    // type, an unknown escape, an escape cut off at the end, and an empty key. The names come back
    // in the order of their first line, so Text keeps its place although a later line replaces its
    // value.
    EXPECT_EQ(regValueNames(L"K\\One"), (std::vector<std::wstring>{L"Good", L"Text", L"BadUtf8"}));
    EXPECT_EQ(regQueryValue(L"K\\One", L"Good")->dword, 42u);
    EXPECT_EQ(regQueryValue(L"K\\One", L"Text")->text, L"later wins");
    // Each of the two invalid bytes becomes its own U+FFFD, and the line is still kept.
    EXPECT_EQ(regQueryValue(L"K\\One", L"BadUtf8")->text, L"\uFFFD\uFFFD");
    // The last line has no newline, but it is still read.
    EXPECT_TRUE(regKeyExists(L"K\\Two"));

    // A write keeps the good lines and drops the bad ones.
    ASSERT_TRUE(regSetValue(L"K\\One", L"New", dword(1)));
    // The write rewrites the file from what was parsed, so the garbage line is gone afterwards.
    const std::string after = readFile(file.path());
    EXPECT_EQ(after.find("garbage"), std::string::npos);
    EXPECT_EQ(regQueryValue(L"K\\One", L"Good")->dword, 42u);
    EXPECT_TRUE(regKeyExists(L"K\\Two"));
}

#endif

TEST(Registry, MissingFileIsAnEmptyStoreAndScopedFileRestoresThePath) {
    std::string outer;
    {
        ScopedRegistryFile a;
        outer = a.path();
        ASSERT_TRUE(regSetValue(L"K", L"where", dword(1)));
        {
            // b gets its own path, and it has no file yet, so it reads as an empty store and
            // misses a's value.
            ScopedRegistryFile b;
            EXPECT_NE(b.path(), a.path());
            EXPECT_FALSE(regQueryValue(L"K", L"where"));
        }
        // When b ends, a's file is in use again and its value is back.
        EXPECT_TRUE(regQueryValue(L"K", L"where"));
    }
    // a's file is removed when a ends.
    EXPECT_FALSE(std::filesystem::exists(outer));
}

TEST(Registry, ConcurrentWritersLoseNothing) {
    ScopedRegistryFile file;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 25; ++i)
                regSetValue(L"K", L"v" + std::to_wstring(t) + L"_" + std::to_wstring(i), dword(i));
        });
    for (auto& t : threads)
        t.join();
    // Four threads each write 25 distinct names; 100 names means no write dropped a value another
    // thread had stored.
    EXPECT_EQ(regValueNames(L"K").size(), 100u);
}
