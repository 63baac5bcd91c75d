// The registry on Windows: the system's registry through the registry functions. A key path starts with its
// root (HKLM, HKCU, HKCR, HKU or their long names). While a ScopedRegistryFile lives, every key is kept in a
// fresh sandbox key under HKCU instead, so tests touch nothing else and leave nothing behind.
#include "ozm/platform/registry.h"

#include "../common/backend.h"

#include "ozm/platform/debug.h"

#include <windows.h>

#include <atomic>
#include <mutex>

namespace ozm::platform {
namespace {

// Parent of every sandbox key under HKCU; the destructor of the last sandbox removes it once no
// subkeys or values remain below it.
constexpr const wchar_t* kSandboxParent = L"Software\\ozm-registry-test";

// Guards g_sandbox, which ScopedRegistryFile writes and locate reads, possibly from different
// threads.
std::mutex g_mutex;
std::wstring g_sandbox; // the sandbox key below HKCU; empty when none is in use

struct Root {
    const wchar_t* shortName;
    const wchar_t* longName;
    HKEY key;
};

// Roots a key path may start with; locate matches the first path element against both names of
// each.
const Root kRoots[] = {
    {L"HKLM", L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {L"HKCU", L"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {L"HKCR", L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    {L"HKU", L"HKEY_USERS", HKEY_USERS},
};

// Where a key path lives: a root key and the path below it (empty for the root itself).
struct Location {
    HKEY root = nullptr;
    std::wstring sub;
};

// Splits the normalised path at its first backslash into a root name and the rest, and fails on an
// empty path. With a sandbox in use, any first element is accepted, a known root is rewritten to
// its short name, and the whole path goes below the sandbox: "HKEY_LOCAL_MACHINE\Software\X" with
// sandbox S becomes HKCU "S\HKLM\Software\X". Without a sandbox, an unknown root fails.
bool locate(std::wstring_view key, Location& where) {
    const std::wstring k = detail::normaliseRegistryKey(key);
    if (k.empty())
        return false;
    const size_t slash = k.find(L'\\');
    std::wstring first = k.substr(0, slash);
    const std::wstring rest = slash == std::wstring::npos ? std::wstring() : k.substr(slash + 1);
    const Root* root = nullptr;
    for (const auto& r : kRoots)
        if (detail::sameRegistryName(first, r.shortName) || detail::sameRegistryName(first, r.longName))
            root = &r;
    std::wstring sandbox;
    {
        // Copied under the lock so that the rest of the lookup works on one value even if another
        // thread swaps the sandbox meanwhile.
        std::lock_guard lock(g_mutex);
        sandbox = g_sandbox;
    }
    if (!sandbox.empty()) {
        // The whole path, with the root's short name, below the sandbox.
        if (root)
            first = root->shortName;
        where.root = HKEY_CURRENT_USER;
        where.sub = sandbox + L"\\" + first + (rest.empty() ? L"" : L"\\" + rest);
        return true;
    }
    if (!root)
        return false;
    where.root = root->key;
    where.sub = rest;
    return true;
}

// Owns one open registry handle and closes it when it goes out of scope; copying is deleted so the
// handle is closed once. out() hands the handle slot to an open or create call.
class Key {
public:
    Key() = default;
    ~Key() {
        if (m_key)
            ::RegCloseKey(m_key);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    HKEY* out() { return &m_key; }
    HKEY get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

// Opens an existing key only; a missing key makes it return false.
bool openKey(std::wstring_view key, REGSAM access, Key& k) {
    Location where;
    if (!locate(key, where))
        return false;
    return ::RegOpenKeyExW(where.root, where.sub.c_str(), 0, access, k.out()) == ERROR_SUCCESS;
}

bool createKey(std::wstring_view key, REGSAM access, Key& k) {
    Location where;
    if (!locate(key, where))
        return false;
    // An empty subpath names the root itself, which is opened instead of created. Under a sandbox
    // the subpath is never empty.
    if (where.sub.empty())
        return ::RegOpenKeyExW(where.root, nullptr, 0, access, k.out()) == ERROR_SUCCESS;
    return ::RegCreateKeyExW(where.root, where.sub.c_str(), 0, nullptr, 0, access, nullptr, k.out(),
                             nullptr) == ERROR_SUCCESS;
}

} // namespace

// The first call asks for the type and size, the second reads into a buffer of that size. If the
// value grew in between (ERROR_MORE_DATA), it starts over, up to four times, then gives nullopt.
// Only DWORD, string and expandable-string values are returned.
std::optional<RegValue> regQueryValue(std::wstring_view key, std::wstring_view name) {
    Key k;
    if (!openKey(key, KEY_QUERY_VALUE, k))
        return std::nullopt;
    const std::wstring valueName(name);
    for (int attempt = 0; attempt < 4; ++attempt) { // the value may grow between the two calls
        DWORD type = 0, size = 0;
        if (::RegQueryValueExW(k.get(), valueName.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            return std::nullopt;
        // One wchar_t beyond the reported size, so an odd byte count still fits: 7 bytes give 3 +
        // 1 = 4 characters, that is 8 bytes.
        std::wstring buffer(size / sizeof(wchar_t) + 1, L'\0');
        DWORD dword = 0;
        // A DWORD is read straight into a local, and the buffer is then left unused.
        BYTE* data =
            type == REG_DWORD ? reinterpret_cast<BYTE*>(&dword) : reinterpret_cast<BYTE*>(buffer.data());
        DWORD capacity =
            type == REG_DWORD ? sizeof(dword) : static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        const LSTATUS status =
            ::RegQueryValueExW(k.get(), valueName.c_str(), nullptr, &type, data, &capacity);
        if (status == ERROR_MORE_DATA)
            continue;
        if (status != ERROR_SUCCESS)
            return std::nullopt;
        RegValue v;
        switch (type) {
        case REG_DWORD:
            // DWORD-typed data shorter than four bytes is refused.
            if (capacity != sizeof(dword))
                return std::nullopt;
            v.type = RegType::Dword;
            v.dword = dword;
            return v;
        case REG_SZ:
        case REG_EXPAND_SZ:
            // capacity now holds the bytes actually written; the division drops an odd trailing
            // byte.
            buffer.resize(capacity / sizeof(wchar_t));
            while (!buffer.empty() && buffer.back() == L'\0') // the stored terminator(s)
                buffer.pop_back();
            v.type = type == REG_SZ ? RegType::String : RegType::ExpandString;
            v.text = std::move(buffer);
            return v;
        default:
            return std::nullopt; // a type the layer does not offer
        }
    }
    return std::nullopt;
}

// The key, with any missing parents, is created before writing; an unsupported type fails before
// any key is touched.
bool regSetValue(std::wstring_view key, std::wstring_view name, const RegValue& value) {
    if (value.type != RegType::String && value.type != RegType::ExpandString && value.type != RegType::Dword)
        return false;
    Key k;
    if (!createKey(key, KEY_SET_VALUE, k))
        return false;
    const std::wstring valueName(name);
    if (value.type == RegType::Dword) {
        const DWORD d = value.dword;
        return ::RegSetValueExW(k.get(), valueName.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&d),
                                sizeof(d)) == ERROR_SUCCESS;
    }
    const DWORD type = value.type == RegType::String ? REG_SZ : REG_EXPAND_SZ;
    const DWORD bytes = static_cast<DWORD>((value.text.size() + 1) * sizeof(wchar_t)); // with the terminator
    return ::RegSetValueExW(k.get(), valueName.c_str(), 0, type,
                            reinterpret_cast<const BYTE*>(value.text.c_str()), bytes) == ERROR_SUCCESS;
}

// Opens without creating, so a value in a missing key cannot be deleted and yields false.
bool regDeleteValue(std::wstring_view key, std::wstring_view name) {
    Key k;
    if (!openKey(key, KEY_SET_VALUE, k))
        return false;
    const std::wstring valueName(name);
    return ::RegDeleteValueW(k.get(), valueName.c_str()) == ERROR_SUCCESS;
}

bool regKeyExists(std::wstring_view key) {
    Key k;
    return openKey(key, KEY_READ, k);
}

bool regCreateKey(std::wstring_view key) {
    Key k;
    return createKey(key, KEY_READ, k);
}

// Removes the key with all its subkeys and values. Under a sandbox even a bare root path names a
// key below the sandbox, so it passes the empty-subpath check.
bool regDeleteKey(std::wstring_view key) {
    Location where;
    if (!locate(key, where) || where.sub.empty())
        return false; // a root is never deleted
    return ::RegDeleteTreeW(where.root, where.sub.c_str()) == ERROR_SUCCESS;
}

// Sizes the buffer from the longest value name the key reports (in characters, without terminator,
// hence + 1) and enumerates by index until a call fails, which includes running out of values.
std::vector<std::wstring> regValueNames(std::wstring_view key) {
    std::vector<std::wstring> names;
    Key k;
    if (!openKey(key, KEY_QUERY_VALUE, k))
        return names;
    DWORD longest = 0;
    if (::RegQueryInfoKeyW(k.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &longest,
                           nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return names;
    std::wstring buffer(longest + 1, L'\0');
    for (DWORD index = 0;; ++index) {
        // In and out: capacity in characters going in, name length without terminator coming out.
        DWORD length = static_cast<DWORD>(buffer.size());
        const LSTATUS status =
            ::RegEnumValueW(k.get(), index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_MORE_DATA) { // a longer name arrived since the count
            buffer.resize(buffer.size() * 2 + 256);
            // Together with the loop's ++index this retries the same index with the larger buffer;
            // at index 0 the unsigned wrap lands back on 0.
            --index;
            continue;
        }
        if (status != ERROR_SUCCESS)
            break;
        names.emplace_back(buffer.data(), length);
    }
    return names;
}

// The process id and a per-process counter keep sandboxes of concurrent scopes and processes
// apart. The outer sandbox is saved and restored on destruction, so nested scopes unwind correctly
// only when they end in reverse order of creation.
ScopedRegistryFile::ScopedRegistryFile() {
    static std::atomic<unsigned> counter{0};
    const std::wstring sandbox = std::wstring(kSandboxParent) + L"\\" +
                                 std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(counter++);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, sandbox.c_str()); // a left-over of an earlier process with this id
    // "HKCU\" plus the sandbox path; the destructor strips those five characters back off.
    m_path = "HKCU\\" + narrowFromWide(sandbox);
    std::lock_guard lock(g_mutex);
    m_previous = g_sandbox.empty() ? std::string() : narrowFromWide(g_sandbox);
    g_sandbox = sandbox;
}

// Restores the previous sandbox before deleting, so later lookups no longer map into the key being
// removed. The shared parent goes only if it is empty, leaving other live sandboxes untouched.
ScopedRegistryFile::~ScopedRegistryFile() {
    const std::wstring mine = wideFromNarrow(m_path.substr(5)); // below "HKCU\"
    {
        std::lock_guard lock(g_mutex);
        g_sandbox = wideFromNarrow(m_previous);
    }
    ::RegDeleteTreeW(HKEY_CURRENT_USER, mine.c_str());
    Key parent;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, kSandboxParent, 0, KEY_READ, parent.out()) == ERROR_SUCCESS) {
        DWORD subkeys = 0, values = 0;
        if (::RegQueryInfoKeyW(parent.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                               nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
            subkeys == 0 && values == 0)
            ::RegDeleteKeyW(HKEY_CURRENT_USER, kSandboxParent);
    }
}

} // namespace ozm::platform
