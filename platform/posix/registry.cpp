// The registry on POSIX: a small text file. Each line stands alone:
//   OZMREG 1                                  (first line, a marker)
//   K <tab> key                               (a key that exists, with no values needed)
//   V <tab> key <tab> name <tab> type <tab> data
// Fields are UTF-8 with '\\', tab, CR and LF escaped as \\ \t \r \n. Types are "sz", "expand_sz" and
// "dword" (decimal). Lines that do not parse are skipped, so a damaged file loses only those lines.
// Keys and value names compare without regard to case. Every change rewrites the file through a
// temporary file and a rename, under an exclusive flock on "<file>.lock" (threads and processes).
#include "ozm/platform/registry.h"

#include "../common/backend.h"

#include "ozm/platform/debug.h"
#include "runtime_folder.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

namespace ozm::platform {
namespace {

// One line of the store. A key line (isKey) carries only `key`. A value line carries key, name and
// value. After load, `key` holds the normalised form.
struct Entry {
    std::wstring key;  // as first written
    std::wstring name; // empty for a key line
    bool isKey = false;
    RegValue value;
};

// g_override is set only by ScopedRegistryFile, and an empty string means no override is set.
std::mutex g_mutex; // guards g_override and serialises this process's read-modify-write cycles
std::string g_override;

// Resolves the store's path in this order: the override, then OZM_REGISTRY, then XDG_RUNTIME_DIR
// (only when absolute), then /tmp with the user id, e.g. uid 1000 gives /tmp/ozm-registry-1000.
std::string storePath() {
    std::lock_guard lock(g_mutex);
    if (!g_override.empty())
        return g_override;
    if (const char* env = std::getenv("OZM_REGISTRY"); env && *env)
        return env;
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && xdg[0] == '/')
        return std::string(xdg) + "/ozm-registry";
    return "/tmp/ozm-registry-" + std::to_string(::getuid());
}

// True when `key` is `parent` itself or lies below it.
bool atOrBelow(std::wstring_view key, std::wstring_view parent) {
    // Requires a backslash right after the matched prefix, so for parent "A\B", "a\b\c" and "A\B"
    // match but "A\BC" does not.
    if (key.size() < parent.size() || !detail::sameRegistryName(key.substr(0, parent.size()), parent))
        return false;
    return key.size() == parent.size() || key[parent.size()] == L'\\';
}

// Escapes the UTF-8 bytes. A multi-byte sequence never contains a byte equal to '\\', tab, CR or
// LF, so non-ASCII text passes through unchanged, and a tab inside a field can never split it.
std::string escape(std::wstring_view s) {
    std::string out;
    for (char c : narrowFromWide(s)) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Undoes escape on the whole byte string before decoding, so a multi-byte character comes back
// whole. It fails on a trailing lone backslash or an unknown escape, and parseLine then drops the
// line.
bool unescape(std::string_view s, std::wstring& out) {
    std::string raw;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            raw += s[i];
            continue;
        }
        if (++i == s.size())
            return false;
        switch (s[i]) {
        case '\\':
            raw += '\\';
            break;
        case 't':
            raw += '\t';
            break;
        case 'n':
            raw += '\n';
            break;
        case 'r':
            raw += '\r';
            break;
        default:
            return false;
        }
    }
    out = wideFromNarrow(raw);
    return true;
}

// Always yields at least one field and keeps empty ones, e.g. "a\t\tb" gives three fields.
std::vector<std::string_view> splitTabs(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        fields.push_back(
            line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos)
            return fields;
        start = tab + 1;
    }
}

// Needs exactly two fields for "K" and five for "V". The "OZMREG 1" marker has one field, so it is
// skipped like any other line that does not parse.
bool parseLine(std::string_view line, Entry& e) {
    const auto f = splitTabs(line);
    if (f.size() == 2 && f[0] == "K") {
        e.isKey = true;
        return unescape(f[1], e.key) && !detail::normaliseRegistryKey(e.key).empty();
    }
    if (f.size() != 5 || f[0] != "V")
        return false;
    e.isKey = false;
    if (!unescape(f[1], e.key) || !unescape(f[2], e.name) || detail::normaliseRegistryKey(e.key).empty())
        return false;
    e.key = detail::normaliseRegistryKey(e.key);
    if (f[3] == "sz" || f[3] == "expand_sz") {
        e.value.type = f[3] == "sz" ? RegType::String : RegType::ExpandString;
        return unescape(f[4], e.value.text);
    }
    if (f[3] == "dword") {
        // At most ten plain digits are accepted, so stoull cannot throw here. 4294967296 passes
        // this test and is refused by the next one.
        const std::string digits(f[4]);
        if (digits.empty() || digits.size() > 10 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const unsigned long long v = std::stoull(digits);
        if (v > 0xFFFFFFFFull)
            return false;
        e.value.type = RegType::Dword;
        e.value.dword = static_cast<uint32_t>(v);
        return true;
    }
    return false;
}

// A missing or unreadable file gives an empty store. A trailing CR is dropped, so a file with CRLF
// lines still parses.
std::vector<Entry> load(const std::string& path) {
    std::vector<Entry> entries;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        Entry e;
        if (!parseLine(line, e))
            continue;
        e.key = detail::normaliseRegistryKey(e.key);
        // A later line for the same value replaces the earlier one.
        bool replaced = false;
        for (auto& old : entries)
            if (old.isKey == e.isKey && detail::sameRegistryName(old.key, e.key) &&
                detail::sameRegistryName(old.name, e.name)) {
                old = e;
                replaced = true;
                break;
            }
        if (!replaced)
            entries.push_back(std::move(e));
    }
    return entries;
}

// Writes the whole store to a new file and renames it over the old one. The pid and counter suffix
// keeps writers in this process apart, and O_EXCL with O_NOFOLLOW refuses any existing file or
// link at that name.
bool save(const std::string& path, const std::vector<Entry>& entries) {
    std::string text = "OZMREG 1\n";
    for (const auto& e : entries) {
        if (e.isKey) {
            text += "K\t" + escape(e.key) + "\n";
            continue;
        }
        text += "V\t" + escape(e.key) + "\t" + escape(e.name) + "\t";
        switch (e.value.type) {
        case RegType::String:
            text += "sz\t" + escape(e.value.text);
            break;
        case RegType::ExpandString:
            text += "expand_sz\t" + escape(e.value.text);
            break;
        case RegType::Dword:
            text += "dword\t" + std::to_string(e.value.dword);
            break;
        }
        text += "\n";
    }
    static std::atomic<unsigned> counter{0};
    const std::string temp = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // A write of zero bytes also counts as failure, so this loop cannot spin.
        if (n <= 0) {
            ::close(fd);
            ::unlink(temp.c_str());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

// Holds this process's mutex and the store's cross-process lock for one read-modify-write cycle.
class StoreLock {
public:
    // Locks a separate ".lock" file, because the store itself is replaced by rename: a flock on it
    // would hold only the old inode, while the next writer opens the new one.
    explicit StoreLock(const std::string& path) : m_guard(g_mutexCycle) {
        m_fd = detail::openNoFollow(path + ".lock", O_RDWR | O_CREAT);
        if (m_fd >= 0 && ::flock(m_fd, LOCK_EX) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~StoreLock() {
        if (m_fd >= 0) {
            ::flock(m_fd, LOCK_UN);
            ::close(m_fd);
        }
    }
    bool held() const { return m_fd >= 0; }

private:
    // This mutex is not g_mutex, so callers that only resolve the path (every reader) never wait
    // for a running cycle.
    static inline std::mutex g_mutexCycle;
    std::lock_guard<std::mutex> m_guard;
    int m_fd = -1;
};

// Only these three types can be written by save, so a value of any other type is refused before
// the file is touched.
bool validValue(const RegValue& v) {
    return v.type == RegType::String || v.type == RegType::ExpandString || v.type == RegType::Dword;
}

// A key exists when any key line or value lies at or below it, so "A" exists when only "A\B" holds
// a value.
bool keyPresent(const std::vector<Entry>& entries, std::wstring_view key) {
    for (const auto& e : entries)
        if (atOrBelow(e.key, key))
            return true;
    return false;
}

// Applies `change` to the store under its lock; the file is rewritten only when `change` says so.
template <typename F> bool modify(std::wstring_view key, F change) {
    // An empty key or a lock that cannot be taken fails without reading the file. A failed save
    // turns the result into false even when `change` succeeded.
    const std::wstring k = detail::normaliseRegistryKey(key);
    if (k.empty())
        return false;
    const std::string path = storePath();
    StoreLock lock(path);
    if (!lock.held())
        return false;
    auto entries = load(path);
    bool write = false;
    const bool ok = change(entries, k, write);
    if (write && !save(path, entries))
        return false;
    return ok;
}

} // namespace

// Takes no lock and reads the whole file on every call. The value name is compared without regard
// to case but is not normalised.
std::optional<RegValue> regQueryValue(std::wstring_view key, std::wstring_view name) {
    const std::wstring k = detail::normaliseRegistryKey(key);
    if (k.empty())
        return std::nullopt;
    // The file is replaced by rename, so a plain read sees either the old or the new store.
    for (const auto& e : load(storePath()))
        if (!e.isKey && detail::sameRegistryName(e.key, k) && detail::sameRegistryName(e.name, name))
            return e.value;
    return std::nullopt;
}

// Always rewrites the file, even when the value is unchanged. The value's key comes into existence
// through the value line alone.
bool regSetValue(std::wstring_view key, std::wstring_view name, const RegValue& value) {
    if (!validValue(value))
        return false;
    return modify(key, [&](std::vector<Entry>& entries, const std::wstring& k, bool& write) {
        write = true;
        for (auto& e : entries)
            if (!e.isKey && detail::sameRegistryName(e.key, k) && detail::sameRegistryName(e.name, name)) {
                e.value = value;
                return true;
            }
        entries.push_back(Entry{k, std::wstring(name), false, value});
        return true;
    });
}

// Answers false and leaves the file alone when the value is absent. A key line is added only when
// nothing else remains at or below the key: deleting the last value of "A\B" leaves "K A\B", but
// not when "A\B\C" still holds entries.
bool regDeleteValue(std::wstring_view key, std::wstring_view name) {
    return modify(key, [&](std::vector<Entry>& entries, const std::wstring& k, bool& write) {
        for (auto it = entries.begin(); it != entries.end(); ++it)
            if (!it->isKey && detail::sameRegistryName(it->key, k) &&
                detail::sameRegistryName(it->name, name)) {
                // Copied before erase, because erase invalidates `it` and the entry it refers to.
                const std::wstring owner = it->key;
                entries.erase(it);
                // The key stays when its last value goes.
                if (!keyPresent(entries, owner))
                    entries.push_back(Entry{owner, {}, true, {}});
                write = true;
                return true;
            }
        return false;
    });
}

// Like regQueryValue, it reads without taking the lock.
bool regKeyExists(std::wstring_view key) {
    const std::wstring k = detail::normaliseRegistryKey(key);
    return !k.empty() && keyPresent(load(storePath()), k);
}

// Answers true when the key already exists, even implicitly under a subkey, and only then leaves
// the file as it is.
bool regCreateKey(std::wstring_view key) {
    return modify(key, [&](std::vector<Entry>& entries, const std::wstring& k, bool& write) {
        if (!keyPresent(entries, k)) {
            entries.push_back(Entry{k, {}, true, {}});
            write = true;
        }
        return true;
    });
}

// Removes the key, its subkeys and all their values, e.g. deleting "A" removes "A\B" but not "AB".
// It answers false, writing nothing, when nothing matched.
bool regDeleteKey(std::wstring_view key) {
    return modify(key, [&](std::vector<Entry>& entries, const std::wstring& k, bool& write) {
        const auto before = entries.size();
        std::erase_if(entries, [&](const Entry& e) { return atOrBelow(e.key, k); });
        write = entries.size() != before;
        return write;
    });
}

// Gives the names in file order, and none for an invalid or missing key.
std::vector<std::wstring> regValueNames(std::wstring_view key) {
    std::vector<std::wstring> names;
    const std::wstring k = detail::normaliseRegistryKey(key);
    if (k.empty())
        return names;
    for (const auto& e : load(storePath()))
        if (!e.isKey && detail::sameRegistryName(e.key, k))
            names.push_back(e.name);
    return names;
}

// mkstemp creates the file empty, so the store starts with no keys. The previous override is kept,
// so nested scopes restore in turn.
ScopedRegistryFile::ScopedRegistryFile() {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/ozm-registry-test-XXXXXX";
    const int fd = ::mkstemp(templ.data());
    if (fd >= 0)
        ::close(fd);
    m_path = templ;
    std::lock_guard lock(g_mutex);
    m_previous = g_override;
    g_override = m_path;
}

// Restores the previous override first, then removes the test store and its lock file.
ScopedRegistryFile::~ScopedRegistryFile() {
    {
        std::lock_guard lock(g_mutex);
        g_override = m_previous;
    }
    ::unlink(m_path.c_str());
    ::unlink((m_path + ".lock").c_str());
}

} // namespace ozm::platform
