// Debugger output: narrow and wide texts go to one sink. By default they go to stderr when OZM_DEBUG is set
// and are dropped otherwise; tests capture them.
#pragma once
#include "ozm/platform/text_encoding.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace ozm::platform {

void debugOutputA(const char* text);
void debugOutputW(const wchar_t* text);

// A sink receives each text once, as UTF-8, with a flag saying whether it came in wide.
using DebugSink = std::function<void(const std::string& text, bool wide)>;
// Installs a sink (empty: back to the default). Returns the sink installed before.
DebugSink setDebugSink(DebugSink sink);

// Collects every debug text while it lives (tests).
class DebugCapture {
public:
    DebugCapture();
    ~DebugCapture();
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    std::vector<std::string> texts() const;
    std::string joined() const;
    bool contains(std::string_view part) const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_texts;
    DebugSink m_previous;
};

} // namespace ozm::platform
