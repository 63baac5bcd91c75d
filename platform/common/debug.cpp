// Debugger output through one replaceable sink; without one, to the OS's debugger output and, when
// OZM_DEBUG is set, to stderr.
#include "ozm/platform/debug.h"

#include "backend.h"

#include <cstdio>
#include <cstdlib>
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
    if (s.sink) {
        s.sink(text, wide);
        return;
    }
    // No sink: the OS's debugger output, and stderr as well when OZM_DEBUG is set.
    detail::systemDebugOutput(text, wide);
    const char* flag = std::getenv("OZM_DEBUG");
    if (!flag || !*flag)
        return;
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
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
