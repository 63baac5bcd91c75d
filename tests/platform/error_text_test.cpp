/*
 * Tests that error codes turn into one-line texts through systemErrorText (wide) and
 * systemErrorTextA (narrow). On Windows, a code with no text makes both calls fail and leaves the
 * system's error. Elsewhere a built-in table supplies the texts, and unknown codes get a formatted
 * fallback.
 */
#include <ozm/platform/device.h>
#include <ozm/platform/error_text.h>

#include <gtest/gtest.h>

#include <string>

namespace pf = ozm::platform;

namespace {

// A text of the system is one line: no line break at its end, wide and narrow alike.
TEST(SystemErrorText, OneLineForKnownCodes) {
    for (uint32_t code : {pf::kErrorFileNotFound, pf::kErrorInvalidParameter, pf::kErrorDeviceRemoved}) {
        std::wstring wide;
        std::string narrow;
        ASSERT_TRUE(pf::systemErrorText(code, wide)) << code;
        ASSERT_TRUE(pf::systemErrorTextA(code, narrow)) << code;
        ASSERT_FALSE(wide.empty());
        EXPECT_NE(wide.back(), L'\n');
        EXPECT_NE(wide.back(), L'\r');
        // Equal lengths check that the narrow and wide forms are trimmed alike.
        EXPECT_EQ(narrow.size(), wide.size()) << code;
    }
}

#ifdef _WIN32
TEST(SystemErrorText, CodeWithoutTextFailsWithTheSystemsError) {
    std::wstring wide = L"old";
    pf::setLastError(0);
    EXPECT_FALSE(pf::systemErrorText(0xE000B0FFu, wide));
    EXPECT_EQ(pf::getLastError(), 317u); // ERROR_MR_MID_NOT_FOUND
    std::string narrow;
    EXPECT_FALSE(pf::systemErrorTextA(0xE000B0FFu, narrow));
}
#else
TEST(SystemErrorText, OwnTableAndUnknownCodes) {
    struct Case {
        uint32_t code;
        const char* text;
    };
    // Unknown codes still succeed, as "Unknown error 0x" followed by the code in eight upper-case
    // hex digits: 0x80 gives "0x00000080".
    const Case cases[] = {
        {pf::kErrorFileNotFound, "The system cannot find the file specified."},
        {pf::kErrorDeviceRemoved, "The device has been removed."},
        {0xE000B0FFu, "Unknown error 0xE000B0FF"},
        {0x7Fu, "The specified procedure could not be found."},
        {0x80u, "Unknown error 0x00000080"},
    };
    for (const Case& c : cases) {
        std::string narrow;
        std::wstring wide;
        ASSERT_TRUE(pf::systemErrorTextA(c.code, narrow));
        ASSERT_TRUE(pf::systemErrorText(c.code, wide));
        EXPECT_EQ(narrow, c.text);
        // The table text is ASCII, so widening each byte of the narrow text must give exactly the
        // wide one.
        EXPECT_EQ(wide, std::wstring(narrow.begin(), narrow.end()));
    }
}
#endif

} // namespace
