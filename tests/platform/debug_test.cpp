#include "ozm/platform/debug.h"

#include "test_env.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace ozm::platform;

TEST(Debug, CaptureCollectsNarrowAndWideAsUtf8) {
    std::vector<std::pair<std::string, bool>> seen;
    DebugSink previous = setDebugSink([&](const std::string& t, bool wide) { seen.emplace_back(t, wide); });
    {
        DebugCapture capture;
        debugOutputA("narrow text\n");
        debugOutputW(L"wide \u00e9\u20ac\n");
        debugOutputA(nullptr);
        EXPECT_EQ(capture.texts().size(), 2u);
        EXPECT_EQ(capture.joined(), "narrow text\nwide \xc3\xa9\xe2\x82\xac\n");
        EXPECT_TRUE(capture.contains("text\nwide"));
        EXPECT_FALSE(capture.contains("absent"));
        capture.clear();
        EXPECT_TRUE(capture.texts().empty());
    }
    // The capture put the outer sink back.
    debugOutputW(L"after");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, "after");
    EXPECT_TRUE(seen[0].second);
    setDebugSink(std::move(previous));
}

TEST(Debug, DefaultSinkWritesToStderrOnlyWithOzmDebug) {
    setDebugSink({});
    ozm::platform::test_env::unsetEnv("OZM_DEBUG");
    ::testing::internal::CaptureStderr();
    debugOutputA("dropped\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ozm::platform::test_env::setEnv("OZM_DEBUG", "1");
    ::testing::internal::CaptureStderr();
    debugOutputA("shown\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "shown\n");
    ozm::platform::test_env::unsetEnv("OZM_DEBUG");
}

TEST(Debug, Utf8ConversionsRoundTripAndReplaceInvalidInput) {
    const std::wstring wide = L"A\u00e9\u4e2d\U0001F600";
    const std::string utf8 = "A\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80";
    EXPECT_EQ(narrowFromWide(wide), utf8);
    EXPECT_EQ(wideFromNarrow(utf8), wide);

    struct Case {
        std::string in;
        std::wstring out;
    };
    const Case invalid[] = {
        {"\xc0\xaf", L"\uFFFD\uFFFD"},                     // overlong '/'
        {"\xed\xa0\x80", L"\uFFFD\uFFFD\uFFFD"},           // encoded surrogate
        {"\xf4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"}, // past U+10FFFF
        {"ab\xe4\xb8", L"ab\uFFFD\uFFFD"},                 // cut short at the end
        {"\x80x", L"\uFFFDx"},                             // stray continuation byte
        {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
    };
    for (const auto& c : invalid)
        EXPECT_EQ(wideFromNarrow(c.in), c.out) << c.in;

    // Wide values that are no character become U+FFFD.
    std::wstring bad;
    if constexpr (sizeof(wchar_t) == 2) {
        bad += static_cast<wchar_t>(0xDC00); // a low surrogate without a high one before it
        bad += static_cast<wchar_t>(0xD800); // a high surrogate at the end
    } else {
        bad += static_cast<wchar_t>(0xD800);
        bad += static_cast<wchar_t>(0x110000);
    }
    EXPECT_EQ(narrowFromWide(bad), "\xef\xbf\xbd\xef\xbf\xbd");
}
