/*
 * Keeps one process-wide sink object holding a function pointer and a level mask. IsEnabled checks
 * both, while Write and WriteFormat check only that a sink is set before calling it.
 */
#include "transport/log_callback.h"

#include <cstdarg>
#include <cstdio>

#include "ozm/platform/debug.h"

namespace ozm::transport {

namespace {
void DefaultSink(const char* text) {
    ozm::platform::debugOutputA(text);
}
} // namespace

CLogCallback::CLogCallback() : m_pfnCallback(&DefaultSink) {}

CLogCallback& CLogCallback::Instance() {
    // Deliberately never freed: texts may still be written while static objects are being destroyed.
    static CLogCallback* instance = new CLogCallback();
    return *instance;
}

bool CLogCallback::IsEnabled() {
    const CLogCallback& log = Instance();
    return log.m_pfnCallback != nullptr && (log.m_nLevelMask & 4) != 0;
}

void CLogCallback::Write(const char* text) {
    const CLogCallback& log = Instance();
    if (log.m_pfnCallback != nullptr && text != nullptr)
        log.m_pfnCallback(text);
}

void CLogCallback::WriteFormat(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    // Texts of 512 characters or more are cut to the first 511 and still written; only a
    // formatting error drops the text.
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0)
        return;
    Write(buffer);
}

} // namespace ozm::transport
