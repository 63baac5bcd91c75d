// The program's string table (id -> text) and a small formatter for its message templates, whose inserts
// are written "%1!i!" / "%2!s!" (insert number and a printf-style type) or "%1".
#pragma once
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace ozm::gui {

// Text of a string id; empty when the id has no text.
std::string LoadString(int32_t id);

using FormatArg = std::variant<int32_t, std::string>;
// Replaces each insert %n (optionally followed by !type!) by argument n (1-based). "%%" stays a '%'.
std::string FormatMessage(const std::string& pattern, const std::vector<FormatArg>& args);

// Ids of the strings the core uses.
namespace ids {
inline constexpr int32_t kNewScriptCaption = 131;
inline constexpr int32_t kChangeScriptCaption = 132;
inline constexpr int32_t kScriptAborted = 134;
inline constexpr int32_t kDmdNotRecognized = 136;
inline constexpr int32_t kLoad = 61451;
inline constexpr int32_t kReset = 61452;
inline constexpr int32_t kSleep = 61455;
inline constexpr int32_t kLoop = 61456;
inline constexpr int32_t kLoopTimes = 61457;
inline constexpr int32_t kLoopEnd = 61458;
inline constexpr int32_t kLoopInfinite = 61459;
inline constexpr int32_t kLoopTimesDone = 61465;
inline constexpr int32_t kLoopInfiniteDone = 61466;
inline constexpr int32_t kFloat = 61467;
inline constexpr int32_t kClear = 61468;
inline constexpr int32_t kErrorInitializing = 61470;
inline constexpr int32_t kPictureNotLoaded = 61472;
inline constexpr int32_t kErrorCreatingThread = 61474;
} // namespace ids

} // namespace ozm::gui
