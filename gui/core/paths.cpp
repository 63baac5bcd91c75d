#include "paths.h"

#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace ozm::gui {

int32_t Utf16Length(const std::string& s) {
    int64_t units = 0;
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n;
        uint32_t cp;
        if (c < 0x80) {
            n = 1;
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            n = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 4;
            cp = c & 0x07;
        } else {
            return -1;
        }
        if (i + n > s.size())
            return -1;
        for (size_t k = 1; k < n; ++k) {
            const unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                return -1;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not valid UTF-8.
        if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp < 0xE000))
            return -1;
        units += cp >= 0x10000 ? 2 : 1;
        if (units > INT32_MAX)
            return -1;
        i += n;
    }
    return static_cast<int32_t>(units);
}

bool IsNativeAbsolute(const std::string& path) {
    return !path.empty() && fs::path(path).is_absolute();
}

namespace {
std::vector<std::string> components(const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& part : p.lexically_normal())
        if (!part.empty() && part != ".")
            out.push_back(part.string());
    return out;
}

bool fits(const std::string& s) {
    const int32_t n = Utf16Length(s);
    return n >= 0 && n <= kMaxPathUnits;
}
} // namespace

std::optional<std::string> RelativeRecord(const std::string& scriptPath, const std::string& picturePath) {
    if (!IsNativeAbsolute(scriptPath) || !IsNativeAbsolute(picturePath))
        return std::nullopt;
    const std::vector<std::string> from = components(fs::path(scriptPath).parent_path());
    const std::vector<std::string> to = components(fs::path(picturePath));
    size_t common = 0;
    while (common < from.size() && common + 1 < to.size() && from[common] == to[common])
        ++common;
    if (common == 0)
        return std::nullopt; // no common root
    std::string record;
    const size_t ups = from.size() - common;
    if (ups == 0)
        record = ".\\";
    for (size_t i = 0; i < ups; ++i)
        record += "..\\";
    for (size_t i = common; i < to.size(); ++i) {
        // Where "\" is no separator (POSIX) it may stand in a name; the record's separator is "\", so such
        // a path is stored whole instead (it then reopens unchanged).
        if (to[i].find('\\') != std::string::npos)
            return std::nullopt;
        record += to[i];
        if (i + 1 < to.size())
            record += '\\';
    }
    if (!fits(record))
        return std::nullopt;
        // The record must name the very path the picture was opened from. Joining folds ".." by the text; on
        // POSIX a ".." after a symbolic link leads elsewhere, and "//x" is not "/x", so there only a path
        // that is already in its joined form is stored relative. Windows itself folds ".." by the text, so
        // there a path whose normal form joins back names the same file.
#ifdef _WIN32
    const std::string opened = fs::path(picturePath).lexically_normal().string();
#else
    const std::string& opened = picturePath;
#endif
    const std::optional<std::string> back = JoinRecord(scriptPath, record);
    if (!back || *back != opened)
        return std::nullopt;
    return record;
}

std::optional<std::string> JoinRecord(const std::string& scriptPath, const std::string& relative) {
    if (!fits(relative))
        return std::nullopt;
    std::string rel = relative;
    for (char& c : rel)
        if (c == '\\')
            c = '/';
    const fs::path joined = (fs::path(scriptPath).parent_path() / fs::path(rel)).lexically_normal();
    std::string result = joined.string();
    if (!fits(result))
        return std::nullopt;
    return result;
}

std::string ShortName(const std::string& path) {
    const size_t last = path.find_last_of("\\/");
    if (last == std::string::npos || last == 0)
        return path;
    const size_t second = path.find_last_of("\\/", last - 1);
    if (second == std::string::npos || second <= 3)
        return path;
    return "..." + path.substr(second);
}

} // namespace ozm::gui
