/*
 * Supplies the windows' texts and small pure rules built on them. ShellString and CommandPrompt
 * look ids up in two constant tables here, and window strings fall back to the core's LoadString
 * table. MakeAboutLines turns a VersionRecord into the about box's three lines. ParseFileFilter
 * splits bar-separated filters, FitRect and PreviewRequestRect compute picture rectangles, and
 * RecentMenuText and HelpPageName build menu and help page names. Nothing keeps state between
 * calls; each result depends only on the arguments and the constant tables.
 */
#include "shell_text.h"

#include "text_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ozm::gui {

namespace {

// Pairs a string or command id with its text; the tables below are searched front to back, so the
// first entry with an id wins.
struct Entry {
    int32_t id;
    const char* text;
};

// The program's own window strings, consulted by ShellString before the core's table; an id listed
// both here and there gets this text.
constexpr Entry kWindowStrings[] = {
    {sid::kAppName, "OZM basic"},
    {sid::kDocTemplate, "\nUntitled\nTarmic OZM Script\nTarmic OZM Scripts (*.vas)\n.vas\n\n"},
    {sid::kApiVersionLabel, "API (%1!s!) version:"},
    {sid::kInsufficientMemory, "Insufficient Memory"},
    {sid::kErrorInserting, "Error inserting command into script"},
    {sid::kErrorDeleting, "Error deleting command from script"},
    {sid::kColumnCommand, "Command"},
    {sid::kColumnParameter, "Parameter"},
    {sid::kPictureFilter,
     "Picture Files (*.jpg;*.gif;*.bmp;*.png)|*.jpg;*.gif;*.bmp;*.png|All Files (*.*)|*.*||"},
    {sid::kPictureFirst, "A Picture must be imported and selected first."},
    {sid::kErrorChanging, "Error changing command in the script"},
    {sid::kPictureInUse, "The selected picture is in use by at least one load command.\nPlease remove this "
                         "command and try again."},
    // The help pages are a folder of HTML pages beside the program; the text names what is looked for.
    {sid::kHelpNotOpened,
     "Could not open help.\nMaybe the helpfile OzmBasic.help/index.html does not exist?"},
    {sid::kApiError, "OZM basic API error 0x%08x"},
};

// The part before the first newline is the status-bar text, the part after it the tool tip. The
// four recent-file ids starting at kRecentFirst share one prompt without a tool tip.
constexpr Entry kPrompts[] = {
    {cmd::kAttach, "Attach OZM device."},
    {cmd::kRun, "Run script.\nRun"},
    {cmd::kSingleStep, "Pause execution / run one single command.\nPause/Single step"},
    {cmd::kStop, "Stop execution.\nStop"},
    {cmd::kQuery, "Query device.\nQuery"},
    {cmd::kBreakpoint, "Toggle breakpoint on this command.\nToggle breakpoint"},
    {cmd::kHelpSearch, "Search in the help file.\nHelp search..."},
    {cmd::kNew, "Create a new document\nNew"},
    {cmd::kOpen, "Open an existing document\nOpen"},
    {cmd::kClose, "Close the active document\nClose"},
    {cmd::kSave, "Save the active document\nSave"},
    {cmd::kSaveAs, "Save the active document with a new name\nSave As"},
    {cmd::kQuit, "Quit the application; prompts to save documents\nExit"},
    {cmd::kAbout, "Display program information, version number and copyright\nAbout"},
    {cmd::kNewWindow, "Open another window for the active document\nNew Window"},
    {cmd::kCascade, "Arrange windows so they overlap\nCascade Windows"},
    {cmd::kTileHorizontally, "Arrange windows as non-overlapping tiles\nTile Windows"},
    {cmd::kTileVertically, "Arrange windows as non-overlapping tiles\nTile Windows"},
    {cmd::kArrangeIcons, "Arrange icons at the bottom of the window\nArrange Icons"},
    {cmd::kToolbar, "Show or hide the toolbar\nToggle ToolBar"},
    {cmd::kStatusBar, "Show or hide the status bar\nToggle StatusBar"},
    {cmd::kHelpTopics, "List Help topics\nHelp Topics"},
    {cmd::kRecentFirst, "Open this document"},
    {cmd::kRecentFirst + 1, "Open this document"},
    {cmd::kRecentFirst + 2, "Open this document"},
    {cmd::kRecentFirst + 3, "Open this document"},
};

// Clips an about-box value to kAboutValueMax (511) characters; shorter strings come back
// unchanged.
std::string cut(const std::string& s) {
    return s.size() > kAboutValueMax ? s.substr(0, kAboutValueMax) : s;
}

} // namespace

// Ids absent here, such as kErrorTerminating or kUsbFailure, come from the core's table instead.
std::string ShellString(int32_t id) {
    for (const Entry& e : kWindowStrings)
        if (e.id == id)
            return e.text;
    return LoadString(id);
}

std::pair<std::string, std::string> CommandPrompt(int32_t commandId) {
    for (const Entry& e : kPrompts) {
        if (e.id != commandId)
            continue;
        const std::string text = e.text;
        // Only the first newline splits: "Run script.\nRun" gives ("Run script.", "Run"). Text
        // without a newline gives an empty tool tip, and an id in no entry gives two empty
        // strings.
        const size_t nl = text.find('\n');
        if (nl == std::string::npos)
            return {text, {}};
        return {text.substr(0, nl), text.substr(nl + 1)};
    }
    return {};
}

std::string NormalizeVersion(const std::string& version) {
    std::string out;
    for (char c : version) {
        if (c == ' ')
            continue;
        out += c == ',' ? '.' : c;
    }
    return out;
}

AboutLines MakeAboutLines(const VersionRecord& r) {
    AboutLines lines;
    // A record that was not read yields three empty lines, which leaves the dialog's template text
    // in place.
    if (!r.valid)
        return lines;
    const std::string name = cut(r.internalName);
    const std::string version = cut(NormalizeVersion(r.fileVersion));
    const std::string special = cut(r.specialBuild);
    lines.lines[0] =
        special.empty() ? name + " Version " + version : name + " Version " + version + " (" + special + ")";
    const std::string company = cut(r.companyName);
    const std::string legal = cut(r.legalCopyright);
    lines.lines[1] = company.empty() ? legal : company + "\r\n" + legal;
    lines.lines[2] = cut(r.comments);
    // When name, version and special build are all empty the first line is just " Version ";
    // clearing it lets the template text show instead.
    for (std::string& line : lines.lines)
        if (line == " Version ")
            line.clear();
    return lines;
}

std::vector<std::pair<std::string, std::string>> ParseFileFilter(const std::string& filter) {
    std::vector<std::string> parts;
    size_t start = 0;
    // Splits on every bar and keeps empty pieces: "A|B|C|D||" gives A, B, C, D, "", "". A trailing
    // bar still adds one empty piece, because start then equals size() and the loop runs once
    // more.
    while (start <= filter.size()) {
        const size_t bar = filter.find('|', start);
        const size_t end = bar == std::string::npos ? filter.size() : bar;
        parts.push_back(filter.substr(start, end - start));
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    std::vector<std::pair<std::string, std::string>> out;
    // Pieces are taken as label/pattern pairs, and the first empty label ends the list, so the
    // example yields (A,B) and (C,D). An unpaired last piece is dropped, and empty input gives no
    // pair.
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].empty())
            break; // the "||" that ends the list
        out.emplace_back(parts[i], parts[i + 1]);
    }
    return out;
}

IntRect FitRect(const IntRect& area, int32_t pw, int32_t ph) {
    const int32_t aw = area.width();
    const int32_t ah = area.height();
    // A non-positive side of the area or the picture gives a zero-size rectangle at the area's
    // top-left corner. This also keeps the divisions below from dividing by zero.
    if (pw <= 0 || ph <= 0 || aw <= 0 || ah <= 0)
        return {area.left, area.top, area.left, area.top};
    // The smaller scale keeps the aspect: area 200x100 and picture 50x50 give f = min(4, 2) = 2,
    // so 100x100 from the top-left. Flooring and the clamp to the area keep rounding from
    // exceeding it.
    const double f = std::min(static_cast<double>(aw) / pw, static_cast<double>(ah) / ph);
    const auto w = static_cast<int32_t>(std::min<double>(aw, std::floor(pw * f)));
    const auto h = static_cast<int32_t>(std::min<double>(ah, std::floor(ph * f)));
    return {area.left, area.top, area.left + w, area.top + h};
}

IntRect PreviewRequestRect(const IntRect& area) {
    // Right and bottom move in by one pixel; left and top stay.
    return {area.left, area.top, area.right - 1, area.bottom - 1};
}

std::string RecentMenuText(int32_t number, const std::string& path, size_t maxChars) {
    std::string shown = path;
    // Shortening happens only above maxChars, and only when more than three characters remain for
    // the ellipsis. With maxChars 30, keep is 27: the first 13 characters, "...", and the last 14,
    // exactly 30.
    if (shown.size() > maxChars && maxChars > 3) {
        const size_t keep = maxChars - 3;
        const size_t head = keep / 2;
        const size_t tail = keep - head;
        shown = shown.substr(0, head) + "..." + shown.substr(shown.size() - tail);
    }
    std::string escaped;
    // Each '&' is doubled so the menu shows it literally rather than as a mnemonic. This runs
    // after shortening, so a path with ampersands can come out longer than maxChars.
    for (char c : shown) {
        if (c == '&')
            escaped += '&';
        escaped += c;
    }
    // The leading "&n " makes the entry number the mnemonic: number 2 and "a&b" give "&2 a&&b".
    return "&" + std::to_string(number) + " " + escaped;
}

std::string HelpPageName(uint32_t context) {
    char name[24];
    // Eight zero-padded upper-case hex digits: context 0x1A2B gives "ctx-00001A2B.html", 17
    // characters, which fit the 24-byte buffer.
    std::snprintf(name, sizeof name, "ctx-%08X.html", static_cast<unsigned>(context));
    return name;
}

} // namespace ozm::gui
