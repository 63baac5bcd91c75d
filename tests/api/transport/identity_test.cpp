/*
 * Table tests for two transport helpers. ParseIdentityString reads three numbers from an "sn_"
 * identity text, the third in lower-case hex, so c350 is 50000 and ffffffff is -1.
 * FormatDriverStatus turns a status code into wide text, or narrow text in the A form, and returns
 * its length.
 */
#include "transport/driver_status.h"
#include "transport/identity.h"

#include <gtest/gtest.h>

#include <ozm/platform/device.h>
#include <ozm/platform/error_text.h>

#include <string>

namespace {

struct ParseCase {
    const wchar_t* text;
    bool ok;
    int32_t values[3];
};

TEST(ParseIdentityString, Table) {
    const ParseCase cases[] = {
        {L"sn_4_2_c350", true, {4, 2, 50000}},
        {L"xx sn_4_2_c350", true, {4, 2, 50000}},
        {L"sn_4_2_c350_77", true, {4, 2, 50000}}, // only three numbers are read
        {L"sn_0_0_ffffffff", true, {0, 0, -1}},
        {L"4_2_c350", false, {}},
        {L"sn_4_2", false, {}},
        {L"sn_4__c350", false, {}},
        {L"sn_4_2_", false, {}},
        {L"sn_4_2_C350", false, {}},      // upper case is the caller's to fold
        {L"sn_4_2_123456789", false, {}}, // nine digits do not fit
        {L"", false, {}},
    };
    for (const auto& c : cases) {
        int32_t values[3] = {-7, -7, -7};
        EXPECT_EQ(ParseIdentityString(c.text, values, 3), c.ok) << std::wstring(c.text).size();
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(values[i], c.ok ? c.values[i] : -7) << "value " << i; // untouched on failure
    }
}

TEST(FormatDriverStatus, DriverAndSystemTexts) {
    wchar_t buffer[QZ2USB_STATUS_TEXT_CHARS];
    // The return is the text length in characters: "Fpga is unconfigured" has 20.
    EXPECT_EQ(FormatDriverStatus(0xE000B022u, buffer), 20u);
    EXPECT_STREQ(buffer, L"Fpga is unconfigured");
    FormatDriverStatus(0xE000B055u, buffer);
    EXPECT_STREQ(buffer, L"Data buffer is too big for isochronous transfer");
    // Any other code: the system's text; on Windows a code without one answers the last error.
    std::wstring system;
    ASSERT_TRUE(ozm::platform::systemErrorText(1617, system));
    EXPECT_EQ(FormatDriverStatus(1617, buffer), system.size());
    EXPECT_EQ(std::wstring(buffer), system);
#ifdef _WIN32
    EXPECT_EQ(FormatDriverStatus(0xE000B0FFu, buffer), 317u); // ERROR_MR_MID_NOT_FOUND
    EXPECT_STREQ(buffer, L"");
#else
    EXPECT_STREQ(buffer, L"The device has been removed.");
    FormatDriverStatus(0xE000B0FFu, buffer);
    EXPECT_STREQ(buffer, L"Unknown error 0xE000B0FF");
#endif

    // An 8-char buffer holds "Unknown" (7 characters) and its NUL, so 7 is returned. A null buffer
    // returns 0.
    char narrow[8];
    EXPECT_EQ(FormatDriverStatusA(0xE000B004u, narrow, sizeof narrow), 7u);
    EXPECT_STREQ(narrow, "Unknown");
    EXPECT_EQ(FormatDriverStatusA(0xE000B004u, nullptr, 10), 0u);
}

} // namespace
