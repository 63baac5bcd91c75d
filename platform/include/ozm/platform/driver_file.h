// The pipe driver's file and its version resource, for the driver-version inquiry of the libraries when the
// driver itself does not answer it. The file is found through the system's device-interface list and its
// service manager; POSIX has neither and answers "not found".
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ozm::platform {

// {9F2BF8A7-ADF4-46FD-B2EA-DDB3EE24DA8D}: the pipe driver's device interface class.
struct InterfaceGuid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
inline constexpr InterfaceGuid kPipeDriverInterface = {
    0x9F2BF8A7, 0xADF4, 0x46FD, {0xB2, 0xEA, 0xDD, 0xB3, 0xEE, 0x24, 0xDA, 0x8D}};

struct DriverFileSearch {
    // The narrow functions of the setup library (the basic library's revision).
    bool narrowSetupApi = false;
    // A device instance text that narrows the search to one device; empty: all devices of the class.
    std::string instance;
};

// Finds the file of the driver behind interface 0 of the present interfaces of kPipeDriverInterface: its
// device's service name, that service's image path, "\SystemRoot\" mapped to the Windows folder. The setup
// library is loaded from the system folder only. False, with the last error set, when any step fails.
bool findPipeDriverFile(const DriverFileSearch& search, std::wstring& file);

// The file named by a service's image path: a path that begins with "\SystemRoot\" (in any case) is taken
// from `windowsFolder` ("%s\%s"); any other path is the file itself.
std::wstring mapServiceImagePath(std::wstring_view imagePath, std::wstring_view windowsFolder);

// Loads `file` as a data file and copies its version resource (type 16, id 1) into `resource`, which stays
// empty when the file has none. False, with the last error set, when the file cannot be loaded.
bool readFileVersionResource(const std::wstring& file, std::vector<uint8_t>& resource);

// The two redirection switches of a 32-bit process on a 64-bit system, as the system library exports them.
inline constexpr const char* kRedirectionLibrary = "kernel32.dll";
inline constexpr const char* kDisableRedirectionName = "Wow64DisableWow64FsRedirection";
inline constexpr const char* kRevertRedirectionName = "Wow64RevertWow64FsRedirection";
#if defined(_WIN32) && !defined(_WIN64)
#define OZM_SYSTEM_CALL __stdcall
#else
#define OZM_SYSTEM_CALL
#endif
using DisableRedirectionFn = int(OZM_SYSTEM_CALL*)(void** oldValue);
using RevertRedirectionFn = int(OZM_SYSTEM_CALL*)(void* oldValue);

// Runs `action` with file-system redirection switched off: the switches are looked up by name in the system
// library and used only when both exist; redirection is restored after `action`, when switching it off
// succeeded. Without them `action` runs as it is.
void withFileSystemRedirectionOff(const std::function<void()>& action);

} // namespace ozm::platform
