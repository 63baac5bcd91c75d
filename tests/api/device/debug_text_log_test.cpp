/*
 * Tests two parts of the transport's debug text path. FormatWideDebugText formats printf-style
 * wide text into a buffer of kWideDebugTextChars and returns the count written. CLogCallback is
 * one shared instance holding a callback and a level mask. The log tests save both fields in SetUp
 * and put them back in TearDown, so a callback or mask set by one test does not reach later ones.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transport/debug_text.h"
#include "transport/log_callback.h"
#include "ozm/platform/debug.h"

namespace ozm::transport {
namespace {

TEST(FormatWideDebugText, FormatsWideAndNarrowArguments) {
    wchar_t buffer[kWideDebugTextChars];
    const int n = FormatWideDebugText(buffer, L"QZ2USB::Pipe[%d] %ls", 2, L"reset");
    EXPECT_EQ(std::wstring(buffer), L"QZ2USB::Pipe[2] reset");
    // 21 is the length of "QZ2USB::Pipe[2] reset" without its terminator, so the return value
    // counts characters written and not the terminator.
    EXPECT_EQ(n, 21);
}

TEST(FormatWideDebugText, LongTextIsCutTo127Characters) {
    // The buffer sits inside a larger array whose tail must stay untouched.
    std::vector<wchar_t> memory(kWideDebugTextChars + 16, L'#');
    const std::wstring text(300, L'x');
    // The 300 characters are cut to 127 with a terminator at index 127. The returned count is the
    // cut length, not the length the full text would have needed.
    const int n = FormatWideDebugText(memory.data(), L"%ls", text.c_str());
    EXPECT_EQ(n, 127);
    EXPECT_EQ(std::wstring(memory.data()), std::wstring(127, L'x'));
    EXPECT_EQ(memory[127], L'\0');
    for (size_t i = kWideDebugTextChars; i < memory.size(); ++i)
        EXPECT_EQ(memory[i], L'#') << i;
}

class LogCallbackTest : public testing::Test {
protected:
    // Only the callback and the mask are kept, through Saved::operator=, because those are the
    // only two fields the tests change.
    void SetUp() override { m_Saved = CLogCallback::Instance(); }
    void TearDown() override {
        CLogCallback::Instance().m_pfnCallback = m_Saved.m_pfnCallback;
        CLogCallback::Instance().m_nLevelMask = m_Saved.m_nLevelMask;
    }
    // Every text the callback receives is appended, so the vector's size counts Write calls that
    // reached the callback.
    static void Record(const char* text) { s_Texts.emplace_back(text); }

    struct Saved {
        CLogCallback::Callback m_pfnCallback;
        int32_t m_nLevelMask;
        Saved& operator=(const CLogCallback& log) {
            m_pfnCallback = log.m_pfnCallback;
            m_nLevelMask = log.m_nLevelMask;
            return *this;
        }
    } m_Saved{};
    static inline std::vector<std::string> s_Texts;
};

TEST_F(LogCallbackTest, DefaultsToThePlatformDebugOutputWithMask4) {
    EXPECT_EQ(CLogCallback::Instance().m_nLevelMask, 4);
    EXPECT_TRUE(CLogCallback::IsEnabled());
    ozm::platform::DebugCapture capture;
    CLogCallback::Write("OZM: hello\n");
    CLogCallback::WriteFormat("OZM Error: SCU-0x%08x\n", 0x12u);
    EXPECT_TRUE(capture.contains("OZM: hello\n"));
    EXPECT_TRUE(capture.contains("OZM Error: SCU-0x00000012\n"));
}

TEST_F(LogCallbackTest, MaskDecidesIsEnabledButNotWrite) {
    s_Texts.clear();
    CLogCallback::Instance().m_pfnCallback = &Record;
    struct Case {
        int32_t mask;
        bool enabled;
    } const cases[] = {{0, false}, {4, true}, {3, false}, {~4, false}, {-1, true}};
    for (const Case& c : cases) {
        CLogCallback::Instance().m_nLevelMask = c.mask;
        EXPECT_EQ(CLogCallback::IsEnabled(), c.enabled) << c.mask;
        CLogCallback::Write("text");
    }
    EXPECT_EQ(s_Texts.size(), std::size(cases));

    // With no callback, IsEnabled is false even with mask 4, and Write drops the text instead of
    // calling through null.
    CLogCallback::Instance().m_pfnCallback = nullptr;
    CLogCallback::Instance().m_nLevelMask = 4;
    EXPECT_FALSE(CLogCallback::IsEnabled());
    CLogCallback::Write("dropped");
    EXPECT_EQ(s_Texts.size(), std::size(cases));
}

} // namespace
} // namespace ozm::transport
