/*
 * Holds the core's string table and formats its message templates. LoadString scans a constant
 * id/text array. FormatMessage walks a template once, copying plain characters and replacing
 * numbered inserts with the caller's arguments. Neither keeps state between calls.
 */
#include "text_table.h"

#include <cctype>
#include <cstdio>

namespace ozm::gui {

namespace {
struct Entry {
    int32_t id;
    const char* text;
};
constexpr Entry kStrings[] = {
    {130, "This script has been created for a DMD of another format.\r\nPress F1 for more information."},
    {131, "New script: Select DMD format"},
    {132, "Change script: Select new DMD format"},
    {134, "Script execution aborted due to an error."},
    {136, "The DMD type could not be recognized, or no DMD is connected.\nOZM basic handles this like a "
          "1080p DMD."},
    {61451, "Load"},
    {61452, "Reset"},
    {61455, "Sleep"},
    {61456, "Loop"},
    {61457, "%1!i! times"},
    {61458, "end"},
    {61459, "infinite times"},
    {61464, "Error terminating the script run thread.\nTerminating Application."},
    {61465, "%1!i! times (%2!i! done)"},
    {61466, "infinite times (%2!i! done)"},
    {61467, "(Float - ignored)"},
    {61468, "Clear"},
    {61469, "Error allocating the OZM."},
    {61470, "Error initializing the script for execution."},
    {61472, "The picture could not be loaded."},
    {61474, "Error creating a thread for script execution."},
    {61477, "USB connection failure.\nCheck if the OZM device is connected properly!"},
};
} // namespace

// Linear search; an unknown id returns an empty string rather than failing.
std::string LoadString(int32_t id) {
    for (const Entry& e : kStrings)
        if (e.id == id)
            return e.text;
    return {};
}

std::string FormatMessage(const std::string& pattern, const std::vector<FormatArg>& args) {
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        // A '%' as the last character is copied as is.
        if (c != '%' || i + 1 >= pattern.size()) {
            out += c;
            continue;
        }
        if (pattern[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // A '%' followed by neither a digit nor another '%' is copied literally, and the next
        // character is handled on its own.
        if (!std::isdigit(static_cast<unsigned char>(pattern[i + 1]))) {
            out += c;
            continue;
        }
        size_t j = i + 1;
        unsigned n = 0;
        // Digits are read until the value reaches 100, so at most three are taken: "%1234" reads
        // 123 and leaves "4" as text.
        while (j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j])) && n < 100)
            n = n * 10 + static_cast<unsigned>(pattern[j++] - '0');
        // The !type! part is skipped without being interpreted, so the argument's own type decides
        // the output. An unclosed '!' swallows the rest of the pattern.
        if (j < pattern.size() && pattern[j] == '!') {
            const size_t close = pattern.find('!', j + 1);
            j = close == std::string::npos ? pattern.size() : close + 1;
        }
        // Insert numbers are 1-based, and %0 or a number past the arguments inserts nothing.
        // "%1!i! times (%2!i! done)" with {4, 2} gives "4 times (2 done)".
        if (n >= 1 && n <= args.size()) {
            const FormatArg& a = args[n - 1];
            if (const int32_t* v = std::get_if<int32_t>(&a))
                out += std::to_string(*v);
            else
                out += std::get<std::string>(a);
        }
        // Resumes just past the insert, since the loop's own ++i adds one.
        i = j - 1;
    }
    return out;
}

} // namespace ozm::gui
