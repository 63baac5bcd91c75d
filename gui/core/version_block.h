// The version block of a program file: its strings and its fixed file and product versions, as the about
// box shows them.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ozm::gui {

struct VersionRecord;

// The module whose embedded resources hold the program's block where files carry none (the build embeds
// it under this name).
inline constexpr std::string_view kProgramModule = "OzmBasic";

// Strings hold at most kVersionStringMax characters.
inline constexpr size_t kVersionStringMax = 511;

struct VersionBlock {
    std::wstring Comments, CompanyName, FileDescription, FileVersion, InternalName, LegalCopyright,
        LegalTrademarks, OriginalFilename, PrivateBuild, ProductName, ProductVersion, SpecialBuild;
    uint64_t fileVersion = 0;
    uint64_t productVersion = 0;
};

// Fills `record` from a raw version block. A block that does not begin with the key "VS_VERSION_INFO" fills
// nothing. The fixed part gives FileVersion and ProductVersion ("%d.%d.%d.%d"); then, for each language
// and code page of the translation list, the strings of that table (a later pair overwrites an earlier
// one): ProductVersion replaces the fixed one with its blanks removed and commas turned into dots, and
// FileVersion is taken (the same way) only when the fixed part did not give it.
void ParseVersionBlock(std::span<const uint8_t> block, VersionBlock& record);

// The version block of `file`, or of the running program when `file` is empty (`programModule` names the
// program's embedded resources where the system keeps no version information in files). False when the
// file has no version information or it cannot be read; the record is then empty.
bool ReadVersionBlock(const std::wstring& file, std::string_view programModule, VersionBlock& record);

// The about box's record: valid when the block was read.
VersionRecord AboutRecord(bool read, const VersionBlock& block);

// The about box's record of the running program's own block (ReadVersionBlock without a file name): the
// one reader of the block for every shell.
VersionRecord ProgramVersionRecord(std::string_view programModule = kProgramModule);

} // namespace ozm::gui
