// Picture paths of a script. Narrow strings are UTF-8. Relative records use "\" and begin ".\" or "..\",
// so scripts move between systems; readers accept "\" and "/".
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace ozm::gui {

// Longest path a picture may have, in UTF-16 units.
inline constexpr int32_t kMaxPathUnits = 259;
// Most bytes such a path takes in UTF-8: a UTF-16 unit takes at most three (a surrogate pair four).
inline constexpr int32_t kMaxPathBytes = 3 * kMaxPathUnits;

// Length in UTF-16 units; -1 when the text is not valid UTF-8.
int32_t Utf16Length(const std::string& utf8);
bool IsNativeAbsolute(const std::string& path);
// The relative record from the script file's folder to the picture; none when no relative path can be
// formed, a name on the way holds a "\" (possible on POSIX), it would exceed kMaxPathUnits, or joining it
// with the script's folder would not give back the very path the picture was opened from (on Windows, its
// normal form), so a stored record always reopens the same file.
std::optional<std::string> RelativeRecord(const std::string& scriptPath, const std::string& picturePath);
// Joins the script file's folder with a relative record and resolves "." and ".."; none when the record or
// the result exceeds kMaxPathUnits or is not valid UTF-8.
std::optional<std::string> JoinRecord(const std::string& scriptPath, const std::string& relative);
// "..." and the path from its second-to-last separator on, when that separator stands past index 3;
// otherwise the whole path. "\" and "/" both separate.
std::string ShortName(const std::string& path);

} // namespace ozm::gui
