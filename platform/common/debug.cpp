// Debugger output through one replaceable sink, and the UTF-8 / wide text conversions.
#include "ozm/platform/debug.h"

#include "backend.h"

#include <cwchar>
#include <shared_mutex>

namespace ozm::platform {
namespace {

// Texts go out under a shared lock so that a sink is never replaced (and its owner destroyed)
// while another thread is still inside it. A sink must not install another sink.
struct SinkState {
    std::shared_mutex mutex;
    DebugSink sink;
};

SinkState& sinkState() {
    static SinkState* state = new SinkState; // outlives every static object that may still write
    return *state;
}

void emit(const std::string& text, bool wide) {
    auto& s = sinkState();
    std::shared_lock lock(s.mutex);
    if (s.sink)
        s.sink(text, wide);
    else
        detail::systemDebugOutput(text, wide);
}

constexpr char32_t kReplacement = 0xFFFD;

void appendUtf8(std::string& out, char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = kReplacement;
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

void appendWide(std::wstring& out, char32_t c) {
    if constexpr (sizeof(wchar_t) == 2) {
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<wchar_t>(0xD800 + (c >> 10));
            out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
            return;
        }
    }
    out += static_cast<wchar_t>(c);
}

} // namespace

void debugOutputA(const char* text) {
    if (text)
        emit(std::string(text), false);
}

void debugOutputW(const wchar_t* text) {
    if (text)
        emit(narrowFromWide(text), true);
}

DebugSink setDebugSink(DebugSink sink) {
    auto& s = sinkState();
    std::unique_lock lock(s.mutex);
    DebugSink previous = std::move(s.sink);
    s.sink = std::move(sink);
    return previous;
}

std::string narrowFromWide(std::wstring_view wide) {
    std::string out;
    out.reserve(wide.size());
    for (size_t i = 0; i < wide.size(); ++i) {
        char32_t c = static_cast<char32_t>(wide[i]);
        if constexpr (sizeof(wchar_t) == 2) {
            c &= 0xFFFF;
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size()) {
                const char32_t low = static_cast<char32_t>(wide[i + 1]) & 0xFFFF;
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                }
            }
        }
        appendUtf8(out, c); // lone surrogates and values past U+10FFFF become U+FFFD
    }
    return out;
}

std::wstring wideFromNarrow(std::string_view narrow) {
    std::wstring out;
    out.reserve(narrow.size());
    size_t i = 0;
    while (i < narrow.size()) {
        const auto b0 = static_cast<unsigned char>(narrow[i]);
        if (b0 < 0x80) {
            out += static_cast<wchar_t>(b0);
            ++i;
            continue;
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
        bool valid = len != 0 && i + len <= narrow.size();
        for (size_t k = 1; valid && k < len; ++k) {
            const auto b = static_cast<unsigned char>(narrow[i + k]);
            if ((b & 0xC0) != 0x80)
                valid = false;
            else
                c = (c << 6) | (b & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if (valid && (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)))
            valid = false;
        if (valid) {
            appendWide(out, c);
            i += len;
        } else {
            out += static_cast<wchar_t>(kReplacement);
            ++i;
        }
    }
    return out;
}

DebugCapture::DebugCapture() {
    m_previous = setDebugSink([this](const std::string& text, bool) {
        std::lock_guard lock(m_mutex);
        m_texts.push_back(text);
    });
}

DebugCapture::~DebugCapture() {
    setDebugSink(std::move(m_previous));
}

std::vector<std::string> DebugCapture::texts() const {
    std::lock_guard lock(m_mutex);
    return m_texts;
}

std::string DebugCapture::joined() const {
    std::lock_guard lock(m_mutex);
    std::string all;
    for (const auto& t : m_texts)
        all += t;
    return all;
}

// Searches the joined texts, so a part that a caller wrote in pieces is found as well.
bool DebugCapture::contains(std::string_view part) const {
    return joined().find(part) != std::string::npos;
}

void DebugCapture::clear() {
    std::lock_guard lock(m_mutex);
    m_texts.clear();
}

} // namespace ozm::platform
