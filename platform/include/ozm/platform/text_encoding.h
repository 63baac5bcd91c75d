// UTF-8, UTF-16 and wide text conversions, the one implementation every host component uses. Header-only, so
// that build-time tools and the loader's user-space layer use it without linking the platform library.
//
// One rule for what is not valid text: every unit that cannot be decoded becomes U+FFFD. That covers lone
// surrogates (a high one not followed by a low one, a low one on its own), UTF-8 bytes that do not start or
// complete a sequence, overlong forms, encoded surrogates and values past U+10FFFF. A UTF-8 byte that starts
// no valid sequence is replaced on its own, and decoding goes on at the next byte. Valid text converts
// both ways without loss.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace ozm::platform {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// The code point starting at text[i]; `i` moves past it.
inline char32_t decodeUtf8(std::string_view text, size_t& i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    size_t len = 0;
    char32_t c = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, c = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, c = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, c = b0 & 0x07, min = 0x10000;
    }
    bool valid = len != 0 && i + len <= text.size();
    for (size_t k = 1; valid && k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80)
            valid = false;
        else
            c = (c << 6) | (b & 0x3F);
    }
    if (valid && (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)))
        valid = false;
    if (!valid) {
        ++i;
        return kReplacementCharacter;
    }
    i += len;
    return c;
}

// The code point starting at text[i] of UTF-16 units (char16_t, or a 16-bit wchar_t); `i` moves past it.
template <class Unit> char32_t decodeUtf16(std::basic_string_view<Unit> text, size_t& i) {
    const char32_t c = static_cast<char32_t>(text[i++]) & 0xFFFF;
    if (c < 0xD800 || c > 0xDFFF)
        return c;
    if (c <= 0xDBFF && i < text.size()) {
        const char32_t low = static_cast<char32_t>(text[i]) & 0xFFFF;
        if (low >= 0xDC00 && low <= 0xDFFF) {
            ++i;
            return 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        }
    }
    return kReplacementCharacter;
}

inline void appendUtf8(std::string& out, char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = kReplacementCharacter;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

template <class Unit> void appendUtf16(std::basic_string<Unit>& out, char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = kReplacementCharacter;
    if (c >= 0x10000) {
        c -= 0x10000;
        out += static_cast<Unit>(0xD800 + (c >> 10));
        out += static_cast<Unit>(0xDC00 + (c & 0x3FF));
    } else {
        out += static_cast<Unit>(c);
    }
}

namespace detail {

// UTF-8 from 16-bit units (UTF-16) or 32-bit units (UTF-32), and back.
template <class Unit> std::string utf8FromUnits(std::basic_string_view<Unit> text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if constexpr (sizeof(Unit) == 2)
            appendUtf8(out, decodeUtf16(text, i));
        else
            appendUtf8(out, static_cast<char32_t>(text[i++]));
    }
    return out;
}

template <class Unit> std::basic_string<Unit> unitsFromUtf8(std::string_view text) {
    std::basic_string<Unit> out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const char32_t c = decodeUtf8(text, i);
        if constexpr (sizeof(Unit) == 2)
            appendUtf16(out, c);
        else
            out += static_cast<Unit>(c);
    }
    return out;
}

} // namespace detail

inline std::string utf8FromUtf16(std::u16string_view text) {
    return detail::utf8FromUnits(text);
}

inline std::u16string utf16FromUtf8(std::string_view text) {
    return detail::unitsFromUtf8<char16_t>(text);
}

// Wide texts are UTF-16 where wchar_t has 16 bits (Windows) and UTF-32 elsewhere.
inline std::string narrowFromWide(std::wstring_view wide) {
    return detail::utf8FromUnits(wide);
}

inline std::wstring wideFromNarrow(std::string_view narrow) {
    return detail::unitsFromUtf8<wchar_t>(narrow);
}

} // namespace ozm::platform
