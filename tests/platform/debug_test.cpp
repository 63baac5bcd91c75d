/*
 * Checks how debug output is routed: text goes to a replaceable sink, a DebugCapture collects
 * narrow and wide text as UTF-8 and puts the outer sink back when it ends, and the default sink
 * writes to stderr only while OZM_DEBUG is set.
 */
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
        // A null text is dropped, so only two texts are captured.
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
    // Puts back the sink that was installed before this test.
    setDebugSink(std::move(previous));
}

TEST(Debug, DefaultSinkWritesToStderrOnlyWithOzmDebug) {
    // An empty sink leaves the default one to serve.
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
