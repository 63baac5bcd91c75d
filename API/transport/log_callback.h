// The sink of the library's narrow debug texts. Wide texts do not pass through it; they go straight to the
// platform's wide debug output.
#pragma once
#include <cstdint>

namespace ozm::transport {

class CLogCallback {
public:
    using Callback = void (*)(const char* text);

    // The one sink object, made on first use (sink: the platform's narrow debug output, mask 4) and never
    // freed.
    static CLogCallback& Instance();

    // True when a sink is set and bit 2 (value 4) of the level mask is set. Writers that must stay quiet
    // when logging is off ask this first.
    static bool IsEnabled();
    // Passes the text to the sink when one is set; the mask is not consulted.
    static void Write(const char* text);
    // Formats into a local buffer (longer texts are cut) and writes the result like Write.
    static void WriteFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

    Callback m_pfnCallback = nullptr;
    int32_t m_nLevelMask = 4;

private:
    CLogCallback();
};

} // namespace ozm::transport
