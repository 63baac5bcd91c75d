// Texts and small pure rules of the program's windows: the window strings (falling back to the core's
// string table), command prompts, the about box lines, file filters, picture fitting and the recent-file
// menu names.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ozm::gui {

namespace sid {
inline constexpr int32_t kAppName = 128;
inline constexpr int32_t kDocTemplate = 129;
inline constexpr int32_t kOtherFormat = 130;
inline constexpr int32_t kApiVersionLabel = 135;
inline constexpr int32_t kInsufficientMemory = 61446;
inline constexpr int32_t kErrorInserting = 61447;
inline constexpr int32_t kErrorDeleting = 61448;
inline constexpr int32_t kColumnCommand = 61449;
inline constexpr int32_t kColumnParameter = 61450;
inline constexpr int32_t kPictureFilter = 61453;
inline constexpr int32_t kPictureFirst = 61454;
inline constexpr int32_t kErrorChanging = 61461;
inline constexpr int32_t kErrorTerminating = 61464;
inline constexpr int32_t kErrorAllocating = 61469;
inline constexpr int32_t kPictureInUse = 61473;
inline constexpr int32_t kHelpNotOpened = 61475;
inline constexpr int32_t kApiError = 61476;
inline constexpr int32_t kUsbFailure = 61477;
} // namespace sid

// Command ids of the frame, the application and the view.
namespace cmd {
inline constexpr int32_t kNew = 57600;
inline constexpr int32_t kOpen = 57601;
inline constexpr int32_t kClose = 57602;
inline constexpr int32_t kSave = 57603;
inline constexpr int32_t kSaveAs = 57604;
inline constexpr int32_t kRecentFirst = 57616;
inline constexpr int32_t kQuit = 57665;
inline constexpr int32_t kNewWindow = 57648;
inline constexpr int32_t kArrangeIcons = 57649;
inline constexpr int32_t kCascade = 57650;
inline constexpr int32_t kTileHorizontally = 57651;
inline constexpr int32_t kTileVertically = 57652;
inline constexpr int32_t kAbout = 57664;
inline constexpr int32_t kHelpTopics = 57667;
inline constexpr int32_t kToolbar = 59392;
inline constexpr int32_t kStatusBar = 59393;
inline constexpr int32_t kPageNext = 32773;
inline constexpr int32_t kPagePrevious = 32775;
inline constexpr int32_t kAttach = 32780;
inline constexpr int32_t kRun = 32782;
inline constexpr int32_t kSingleStep = 32783;
inline constexpr int32_t kStop = 32784;
inline constexpr int32_t kQuery = 32786;
inline constexpr int32_t kBreakpoint = 32797;
inline constexpr int32_t kHelpSearch = 32800;
inline constexpr int32_t kDmdFormat = 32804;
} // namespace cmd

inline constexpr const char* kFrameCaption = "OZM basic";
inline constexpr const char* kProgramCaption = "OzmBasic.exe";
inline constexpr const char* kIdleText = "Ready";
inline constexpr const char* kSaveChangesPattern = "Save changes to %1?";
inline constexpr const char* kScriptFilter = "Tarmic OZM Scripts (*.vas)";
inline constexpr const char* kAllFilesFilter = "All Files (*)";
inline constexpr const char* kScriptExtension = ".vas";
inline constexpr const char* kUntitledBase = "Untitled";

// A window string: the program's own texts, else the core's table; empty when unknown.
std::string ShellString(int32_t id);
// The prompt of a command: status-bar text and tool tip (the parts before and after "\n").
std::pair<std::string, std::string> CommandPrompt(int32_t commandId);

// The about box's version record (filled by the build).
struct VersionRecord {
    bool valid = false;
    std::string internalName, fileVersion, specialBuild, companyName, legalCopyright, comments,
        productVersion;
};
struct AboutLines {
    std::string lines[3];
};
// Empty lines mean: the dialog keeps its template text there.
AboutLines MakeAboutLines(const VersionRecord& record);
inline constexpr size_t kAboutValueMax = 511;
// A version string as the about box shows it: blanks removed, commas turned into dots.
std::string NormalizeVersion(const std::string& version);

// "Label|patterns|Label|patterns||" into (label, patterns) pairs.
std::vector<std::pair<std::string, std::string>> ParseFileFilter(const std::string& filter);

struct IntRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    int32_t width() const { return right - left; }
    int32_t height() const { return bottom - top; }
    friend bool operator==(const IntRect&, const IntRect&) = default;
};
// The picture fitted into the area from its top-left corner, aspect kept (enlarged or reduced); an empty
// rectangle when a side of either is not positive.
IntRect FitRect(const IntRect& area, int32_t pictureWidth, int32_t pictureHeight);
// The preview of a script view: the rectangle asked of the picture (the area less one pixel right and
// bottom) and the point the picture is drawn at.
IntRect PreviewRequestRect(const IntRect& area);

// The help pages beside the program: index.html is the default topic and the contents, ctx-XXXXXXXX.html
// the topic of one context number (8 upper-case hex digits).
inline constexpr const char* kHelpIndexPage = "index.html";
std::string HelpPageName(uint32_t context);

// A recent-file menu entry: "&n " and the path shortened in the middle to `maxChars` characters.
std::string RecentMenuText(int32_t number, const std::string& path, size_t maxChars = 30);

} // namespace ozm::gui
