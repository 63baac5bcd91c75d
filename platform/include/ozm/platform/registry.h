// Keys and typed values in the system's registry. Keys are full paths such as
// L"HKLM\\SYSTEM\\CurrentControlSet\\Services\\TkrUsbOzm\\Parameters" (case-insensitive).
// On POSIX the store is a file whose path comes from OZM_REGISTRY (else a file in the user's runtime folder).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ozm::platform {

enum class RegType : uint32_t { String = 1, ExpandString = 2, Dword = 4 };

struct RegValue {
    RegType type = RegType::String;
    std::wstring text;  // String and ExpandString
    uint32_t dword = 0; // Dword
};

std::optional<RegValue> regQueryValue(std::wstring_view key, std::wstring_view name);
bool regSetValue(std::wstring_view key, std::wstring_view name, const RegValue& value);
bool regDeleteValue(std::wstring_view key, std::wstring_view name);
bool regKeyExists(std::wstring_view key);
bool regCreateKey(std::wstring_view key);
bool regDeleteKey(std::wstring_view key); // with its subkeys
std::vector<std::wstring> regValueNames(std::wstring_view key);

// Uses another store file for the lifetime of the object (tests); the file is removed at the end.
class ScopedRegistryFile {
public:
    ScopedRegistryFile();
    ~ScopedRegistryFile();
    ScopedRegistryFile(const ScopedRegistryFile&) = delete;
    ScopedRegistryFile& operator=(const ScopedRegistryFile&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    std::string m_previous;
};

} // namespace ozm::platform
