// The system's text of an error code.
#pragma once
#include <cstdint>
#include <string>

namespace ozm::platform {

// On Windows the system's message table (no inserts, the trailing line break removed); elsewhere our table
// of the codes the platform produces, and "Unknown error 0x%08X" for any other code. False, with the last
// error set, when the system has no text.
bool systemErrorText(uint32_t code, std::wstring& text);
bool systemErrorTextA(uint32_t code, std::string& text);

} // namespace ozm::platform
