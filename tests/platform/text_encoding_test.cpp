/*
 * Tests the conversions between wide strings, UTF-8 and UTF-16. Valid text must round-trip
 * exactly, and every ill-formed unit or byte must turn into U+FFFD rather than being dropped or
 * ending the conversion. Embedded NULs pass through unchanged.
 */
#include "ozm/platform/text_encoding.h"

#include <gtest/gtest.h>

using namespace ozm::platform;

TEST(TextEncoding, WideConversionsRoundTripAndReplaceInvalidInput) {
    // There is one character for each UTF-8 length from 1 to 4 bytes; where wchar_t is 2 bytes,
    // the last one is a surrogate pair.
    const std::wstring wide = L"A\u00e9\u4e2d\U0001F600";
    const std::string utf8 = "A\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80";
    EXPECT_EQ(narrowFromWide(wide), utf8);
    EXPECT_EQ(wideFromNarrow(utf8), wide);

    struct Case {
        std::string in;
        std::wstring out;
    };
    // The expected counts show one U+FFFD for each byte of a bad sequence, for example 3 for the
    // 3-byte encoded surrogate. A byte that is valid on its own, like the x after a stray
    // continuation byte, is kept.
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
    // Picks the bad units by wchar_t width: lone surrogates for UTF-16, and on 4-byte wchar_t a
    // surrogate plus 0x110000, one past the last code point.
    if constexpr (sizeof(wchar_t) == 2) {
        bad += static_cast<wchar_t>(0xDC00); // a low surrogate without a high one before it
        bad += static_cast<wchar_t>(0xD800); // a high surrogate at the end
    } else {
        bad += static_cast<wchar_t>(0xD800);
        bad += static_cast<wchar_t>(0x110000);
    }
    // Each bad unit becomes the three UTF-8 bytes of U+FFFD, so two units give six bytes.
    EXPECT_EQ(narrowFromWide(bad), "\xef\xbf\xbd\xef\xbf\xbd");
}

// UTF-16 as the script archive, the loader's kernel layer and the resource generator hold it.
TEST(TextEncoding, Utf16FromAndToUtf8ReplaceLoneSurrogatesAndInvalidBytes) {
    struct FromUtf16 {
        const char* what;
        std::u16string in;
        std::string out;
    };
    // A lone surrogate costs exactly one replacement, and the next unit is still read: in two
    // highs then a low, only the first high is replaced and the second pairs with the low.
    const FromUtf16 fromUtf16[] = {
        {"plain and a pair", u"A\u00e9\u4e2d\U0001F600", "A\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80"},
        {"last character", u"\U0010FFFF", "\xf4\x8f\xbf\xbf"},
        {"high surrogate at the end", u"a\xD800", "a\xef\xbf\xbd"},
        {"high surrogate before a letter", u"\xD800x", "\xef\xbf\xbdx"},
        {"low surrogate alone", u"\xDC00x", "\xef\xbf\xbdx"},
        {"pair in the wrong order", u"\xDE00\xD83D", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"two highs, then a low", u"\xD83D\xD83D\xDE00", "\xef\xbf\xbd\xf0\x9f\x98\x80"},
        {"NUL kept", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : fromUtf16)
        EXPECT_EQ(utf8FromUtf16(c.in), c.out) << c.what;

    struct ToUtf16 {
        const char* what;
        std::string in;
        std::u16string out;
    };
    // In the UTF-8 direction replacement is again per byte, so the 3-byte cut-off sequence gives
    // three U+FFFD. After a lead byte, a byte that is no continuation, like the parenthesis, is
    // kept as itself.
    const ToUtf16 toUtf16[] = {
        {"four-byte sequence", "\xf0\x9f\x98\x80", u"\xD83D\xDE00"},
        {"last character", "\xf4\x8f\xbf\xbf", u"\xDBFF\xDFFF"},
        {"four-byte sequence cut short", "\xf0\x9f\x98", u"\xFFFD\xFFFD\xFFFD"},
        {"bytes that start nothing", "\xff\xfe!", u"\xFFFD\xFFFD!"},
        {"encoded surrogate", "\xed\xa0\x80", u"\xFFFD\xFFFD\xFFFD"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD"},
        {"continuation byte missing", "\xc3(", u"\xFFFD("},
    };
    for (const auto& c : toUtf16)
        EXPECT_EQ(utf16FromUtf8(c.in), c.out) << c.what;

    // Valid text survives the way there and back.
    const std::u16string text = u"Sch\u00f6n \u4e2d \U0001F600 \U0010FFFF";
    // The text includes U+10FFFF, the highest code point, to cover the top of the surrogate-pair
    // range.
    EXPECT_EQ(utf16FromUtf8(utf8FromUtf16(text)), text);
}
