// The version block (VS_VERSIONINFO) of a file or of the running program, as raw bytes.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ozm::platform {

// The version information of `file`; false, with the last error set, when it has none or cannot be read.
// POSIX reads no version information from files and answers "not found".
bool readFileVersionBlock(const std::wstring& file, std::vector<uint8_t>& block);

// The running program's own version block: on Windows the version information of the program's file; on
// POSIX the block the build embedded as version resource 1 of module `programModule`.
bool readProgramVersionBlock(std::string_view programModule, std::vector<uint8_t>& block);

} // namespace ozm::platform
